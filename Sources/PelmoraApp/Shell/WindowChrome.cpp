/*
 * Probes the X11 window system for a window manager and for its support of _NET_WM_MOVERESIZE, to
 * choose between the manager's decorations and the window's own title bar. For the own title bar
 * it provides three circular window buttons, whose gaps hand drags to a WindowMover. It also
 * provides eight edge grips that resize the window, through the window system when it accepts a
 * system resize and by hand otherwise. ResizeGrips watches its window's resize, show and
 * child-added events to keep the grips on the edges, above the content, and visible only while the
 * window is frameless. Zoom keeps the geometry to restore in a dynamic property on the window
 * itself.
 */
#include "PelmoraApp/Shell/WindowChrome.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if defined(PELMORA_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

// ---------------------------------------------------------------------------
// Environment

namespace WindowChrome {

namespace {

#if defined(PELMORA_HAVE_XCB)
// Interns with only-if-exists set, so a name the server has never seen yields XCB_ATOM_NONE rather
// than a new atom; a failed request does too. The reply is allocated by xcb and must be released
// with free.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  return result;
}

// The values of a root-window property of 32-bit items (atoms, windows).
std::vector<uint32_t> rootProperty(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t property,
                                   xcb_atom_t type) {
  std::vector<uint32_t> values;
  // An atom that does not exist cannot name a set property, so no request is made.
  if (property == XCB_ATOM_NONE) return values;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, property, type, 0, 4096), nullptr);
  if (!reply) return values;
  if (reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The value length is in bytes, so 12 bytes give 3 items; a reply of any other format gives
    // none.
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}
#endif

}  // namespace

Environment currentEnvironment() {
  Environment environment;
  // Off X11, or without a connection or screen, both flags stay false, which makes
  // prefersNativeDecorations false.
  environment.platform = QGuiApplication::platformName();
#if defined(PELMORA_HAVE_XCB)
  if (environment.platform == QLatin1String("xcb")) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection) {
      // Only the first screen's root window is consulted.
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
      if (screen) {
        const auto check = rootProperty(connection, screen->root, atom(connection, "_NET_SUPPORTING_WM_CHECK"),
                                        XCB_ATOM_WINDOW);
        // A manager counts as present when _NET_SUPPORTING_WM_CHECK holds a window other than
        // none.
        environment.windowManager = !check.empty() && check.front() != XCB_NONE;
        const xcb_atom_t moveResize = atom(connection, "_NET_WM_MOVERESIZE");
        const auto supported =
            rootProperty(connection, screen->root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
        // Support needs both that the atom exists and that the root's _NET_SUPPORTED lists it.
        environment.moveResizeSupported = moveResize != XCB_ATOM_NONE &&
                                          std::find(supported.begin(), supported.end(), moveResize) != supported.end();
      }
    }
  }
#endif
  return environment;
}

// Wayland gives false, and so does X11 with a manager listing _NET_WM_MOVERESIZE; only an X11
// manager without it gives true.
bool prefersNativeDecorations(const Environment& environment) {
  // Without a manager nothing decorates or moves windows anyway: the window's
  // own buttons and drag area are all there is.
  return environment.platform == QLatin1String("xcb") && environment.windowManager &&
         !environment.moveResizeSupported;
}

bool prefersNativeDecorations() { return prefersNativeDecorations(currentEnvironment()); }

}  // namespace WindowChrome

// ---------------------------------------------------------------------------
// Window buttons

namespace {

// A round title-bar button that paints its own circle and glyph and reacts only inside the ellipse
// of its rectangle.
class WindowButton : public AppPlainButton {
 public:
  WindowButton(WindowButtons::Kind kind, QWidget* parent) : AppPlainButton(parent), kind_(kind) {
    // With kDiameter 14 the widget is 18 square; the drawn circle, inset by 2.5 on each side, is
    // 13 across.
    setFixedSize(WindowButtons::kDiameter + 4, WindowButtons::kDiameter + 4);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  QPainterPath hitShape() const override {
    QPainterPath path;
    path.addEllipse(QRectF(rect()));
    return path;
  }

  void paintControl(QPainter& p) override {
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColors c = colors();
    // The outline uses muted at 70% opacity in the active window and the hairline colour
    // otherwise.
    const bool active = window() && window()->isActiveWindow();
    const QRectF circle = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    const bool hot = underMouse() || isDown();
    // Hover or press fills the close button with the accent and the others with the hairline
    // colour; at rest the circle is hollow.
    QColor fill = hot ? (kind_ == WindowButtons::close ? c.accent : c.hairline) : Qt::transparent;
    p.setPen(QPen(active ? Theme::withOpacity(c.muted, 0.7) : c.hairline, 1));
    p.setBrush(fill);
    p.drawEllipse(circle);
    if (!hot) return;
    // The glyph shows on hover, as small strokes centred in the circle.
    const QColor ink = kind_ == WindowButtons::close ? c.surface : c.text;
    p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap));
    const QPointF m = circle.center();
    // Strokes reach 3 units from the centre each way, so the cross and bars are 6 units long.
    const double r = 3.0;
    switch (kind_) {
      case WindowButtons::close:
        p.drawLine(m + QPointF(-r, -r), m + QPointF(r, r));
        p.drawLine(m + QPointF(-r, r), m + QPointF(r, -r));
        break;
      case WindowButtons::minimize:
        p.drawLine(m + QPointF(-r, 0), m + QPointF(r, 0));
        break;
      case WindowButtons::zoom:
        p.drawLine(m + QPointF(-r, 0), m + QPointF(r, 0));
        p.drawLine(m + QPointF(0, -r), m + QPointF(0, r));
        break;
    }
  }

  void enterEvent(QEnterEvent* event) override {
    AppPlainButton::enterEvent(event);
    // Hover changes the fill and glyph, so the button repaints on entering and leaving.
    update();
  }
  void leaveEvent(QEvent* event) override {
    AppPlainButton::leaveEvent(event);
    update();
  }

 private:
  WindowButtons::Kind kind_;
};

}  // namespace

WindowButtons::WindowButtons(QWidget* parent) : QWidget(parent) {
  // buttons_ is indexed by Kind, which runs close, minimize, zoom from 0.
  for (Kind kind : {close, minimize, zoom}) buttons_[kind] = new WindowButton(kind, this);
  // Each button acts on the top-level window holding this widget, not on the widget itself.
  connect(buttons_[close], &QAbstractButton::clicked, this, [this] { window()->close(); });
  connect(buttons_[minimize], &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
  connect(buttons_[zoom], &QAbstractButton::clicked, this, [this] { toggleZoom(window()); });
  setFixedWidth(kWidth);
  retranslate();
}

void WindowButtons::retranslate() {
  buttons_[close]->setAccessibleName(L10n::tr("Sluit venster"));
  buttons_[close]->setToolTip(L10n::tr("Sluit venster"));
  buttons_[minimize]->setAccessibleName(L10n::tr("Minimaliseer"));
  buttons_[minimize]->setToolTip(L10n::tr("Minimaliseer"));
  buttons_[zoom]->setAccessibleName(L10n::tr("Zoom"));
  buttons_[zoom]->setToolTip(L10n::tr("Zoom"));
}

void WindowButtons::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int side = buttons_[0]->width();
  const int y = (height() - side) / 2;
  // With 18-wide buttons and 6 between them, they sit at x 2, 26 and 50, the last ending at 68
  // within the 80-wide strip, centred vertically.
  for (int i = 0; i < 3; ++i) buttons_[i]->move(2 + i * (side + 6), y);
}

void WindowButtons::mousePressEvent(QMouseEvent* event) {
  // Presses the mover does not take, such as other buttons or a press on a decorated window, go to
  // the base handler.
  if (!mover_.press(this, event)) QWidget::mousePressEvent(event);
}

void WindowButtons::mouseMoveEvent(QMouseEvent* event) {
  if (!mover_.move(this, event)) QWidget::mouseMoveEvent(event);
}

void WindowButtons::mouseReleaseEvent(QMouseEvent* event) {
  if (!mover_.release(event)) QWidget::mouseReleaseEvent(event);
}

void WindowButtons::toggleZoom(QWidget* window) {
  if (!window) return;
  // The restore geometry is stored on the window itself, so every call for the same window toggles
  // the same state.
  static const char* const kRestore = "pelmoraZoomRestore";
  const QVariant restore = window->property(kRestore);
  // A stored geometry means the window is zoomed: clear it and go back to that geometry.
  if (restore.isValid()) {
    window->setProperty(kRestore, QVariant());
    window->setGeometry(restore.toRect());
    return;
  }
  const QScreen* screen = window->screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // The target is the window's maximum, capped by the screen's available area and never below its
  // minimum. With limits 460x580 to 560x1000 on a 1920x1040 area, it is 560x1000.
  const QSize target = window->maximumSize().boundedTo(available.size()).expandedTo(window->minimumSize());
  // Already at the target size: nothing is stored and nothing changes.
  if (target == window->size()) return;
  window->setProperty(kRestore, window->geometry());
  QRect frame(window->pos(), target);
  // Stay on the screen: move up and left where the larger window would leave it.
  frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - target.width())));
  frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - target.height())));
  window->setGeometry(frame);
}

// ---------------------------------------------------------------------------
// Resize grips

class ResizeGrips::Grip : public QWidget {
 public:
  Grip(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Corner grips get diagonal cursors; top-left and bottom-right share one, and the other two
    // corners share the other.
    if ((edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge))) {
      const bool main = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
      setCursor(main ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
      setCursor(edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
  }
  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    QWidget* w = window();
    start_.reset();
    // When the window system accepts a system resize it takes over the drag, and start_ stays
    // empty so the move handler does nothing.
    if (QWindow* handle = w->windowHandle(); handle && handle->startSystemResize(edges_)) return;
    start_ = Start{event->globalPosition().toPoint(), w->geometry()};
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!start_) return;
    QWidget* w = window();
    // Each move works from the press-time geometry and the total pointer offset, so the result
    // depends only on where the pointer is now.
    const QPoint delta = event->globalPosition().toPoint() - start_->pointer;
    QRect g = start_->geometry;
    const QSize minimum = w->minimumSize();
    const QSize maximum = w->maximumSize();
    if (edges_ & Qt::RightEdge) g.setWidth(std::clamp(g.width() + delta.x(), minimum.width(), maximum.width()));
    if (edges_ & Qt::BottomEdge) g.setHeight(std::clamp(g.height() + delta.y(), minimum.height(), maximum.height()));
    if (edges_ & Qt::LeftEdge) {
      const int width = std::clamp(g.width() - delta.x(), minimum.width(), maximum.width());
      // Left and top drags keep the opposite edge fixed. A 480-wide window dragged 30 to the left
      // becomes 510 wide with the same right edge.
      g.setLeft(g.right() + 1 - width);
    }
    if (edges_ & Qt::TopEdge) {
      const int height = std::clamp(g.height() - delta.y(), minimum.height(), maximum.height());
      g.setTop(g.bottom() + 1 - height);
    }
    w->setGeometry(g);
  }
  // Any release ends a manual resize.
  void mouseReleaseEvent(QMouseEvent*) override { start_.reset(); }

 private:
  struct Start {
    QPoint pointer;
    QRect geometry;
  };
  Qt::Edges edges_;
  std::optional<Start> start_;
};

ResizeGrips::ResizeGrips(QWidget* window) : QObject(window), window_(window) {
  // Four edges and four corners, each grip its own child of the window.
  for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                          Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
    grips_.append(new Grip(edges, window));
  }
  // update runs now and after each resize, show or child addition of the window.
  window->installEventFilter(this);
  update();
}

void ResizeGrips::update() {
  if (!window_) return;
  const bool own = WindowMover::drawsOwnTitleBar(window_);
  const int t = kThickness;
  const int w = window_->width();
  const int h = window_->height();
  for (QWidget* widget : grips_) {
    auto* grip = static_cast<Grip*>(widget);
    const Qt::Edges e = grip->edges();
    // Corner grips are t square at the window's corners, and side grips span between them. With a
    // width of 480 and t of 5, the right grip is at x 475, y 5, 5 wide and the height minus 10
    // tall.
    const int x = e & Qt::LeftEdge ? 0 : (e & Qt::RightEdge ? w - t : t);
    const int y = e & Qt::TopEdge ? 0 : (e & Qt::BottomEdge ? h - t : t);
    const int gw = (e & (Qt::LeftEdge | Qt::RightEdge)) ? t : w - 2 * t;
    const int gh = (e & (Qt::TopEdge | Qt::BottomEdge)) ? t : h - 2 * t;
    grip->setGeometry(x, y, gw, gh);
    // Shown only while the window is frameless; a decorated window is resized by its manager.
    grip->setVisible(own);
    // Raised each time, so content added later does not cover the grips.
    grip->raise();
  }
}

bool ResizeGrips::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                             event->type() == QEvent::ChildAdded)) {
    // ChildAdded matters because a new child would otherwise stack above the grips.
    update();
  }
  // The event is never consumed.
  return QObject::eventFilter(watched, event);
}

}  // namespace pelmora
