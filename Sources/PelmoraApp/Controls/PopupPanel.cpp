/*
 * Shows a list in a frameless pop-up window next to the control it belongs to. A Surface child
 * paints the panel and holds the vertical layout the rows go into. When the platform can show
 * translucent windows, the window around the Surface leaves margins for a soft shadow.
 * Translucency is decided once, when the panel is built. popUp must come after the rows are added:
 * it sizes the surface from the layout, renders the shadow, places the window below or above the
 * anchor and shows it; every hide emits closed.
 */
#include "PelmoraApp/Controls/PopupPanel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(PELMORA_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

#include "PelmoraApp/Look/Theme.h"

namespace pelmora {

namespace {

// When set, this value replaces platform detection for panels constructed afterwards.
std::optional<bool> gTranslucencyOverride;

#if defined(PELMORA_HAVE_XCB)
// An X11 screen shows translucent windows only while a compositing manager
// owns the _NET_WM_CM_S<screen> selection.
bool x11CompositingActive() {
  // Any failed step gives false; only screen 0's selection is checked.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* connection = x11->connection();
  const QByteArray name = "_NET_WM_CM_S0";
  // With only_if_exists set, an atom that no client has created comes back as none, which also
  // means no manager.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  if (!owner) return false;
  const bool active = owner->owner != XCB_NONE;
  std::free(owner);
  return active;
}
#endif

// One pass of a box blur over the alpha channel, along rows or columns.
void boxBlur(std::vector<float>& alpha, int width, int height, int radius, bool horizontal) {
  // A running window sum: each output is the mean of the 2 * radius + 1 values around it, with
  // zeros past the edges, so edges fade; with radius 1 the row 0, 1, 0 becomes one third
  // everywhere.
  std::vector<float> out(alpha.size());
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  const float scale = 1.0f / float(2 * radius + 1);
  for (int line = 0; line < lines; ++line) {
    const auto at = [&](int i) -> float& {
      return horizontal ? alpha[std::size_t(line) * width + i] : alpha[std::size_t(i) * width + line];
    };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? at(i) : 0.0f;
    for (int i = 0; i < length; ++i) {
      const std::size_t index = horizontal ? std::size_t(line) * width + i : std::size_t(i) * width + line;
      out[index] = sum * scale;
      const int leaving = i - radius;
      const int entering = i + radius + 1;
      if (leaving >= 0) sum -= at(leaving);
      if (entering < length) sum += at(entering);
    }
  }
  alpha.swap(out);
}

// A blurred copy of the panel's shape in the shadow colour.
QImage shadowImage(const QSize& size, const QRectF& panel, const QColor& color, double blur) {
  QImage mask(size, QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    // The painter ends when this block closes, before the pixels are read; only the mask's alpha
    // is used.
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(panel, PopupPanel::kCornerRadius, PopupPanel::kCornerRadius);
  }
  const int w = size.width();
  const int h = size.height();
  std::vector<float> alpha(std::size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[std::size_t(y) * w + x] = float(qAlpha(line[x])) / 255.0f;
  }
  // Three box passes approximate a Gaussian of standard deviation blur / 2.
  const int radius = std::max(1, int(std::lround(blur / 2.0)));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(alpha, w, h, radius, true);
    boxBlur(alpha, w, h, radius, false);
  }
  QImage result(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Premultiplied, so the colour is scaled by its alpha: a black shadow at 0.28 under a full
      // mask becomes alpha 71 with zero colour.
      const float a = std::clamp(alpha[std::size_t(y) * w + x], 0.0f, 1.0f) * float(color.alphaF());
      const int a8 = int(std::lround(a * 255));
      line[x] = qRgba(color.red() * a8 / 255, color.green() * a8 / 255, color.blue() * a8 / 255, a8);
    }
  }
  return result;
}

}  // namespace

// The panel proper: fill and border, rounded when the window is translucent.
class PopupPanel::Surface : public QWidget {
 public:
  Surface(PopupPanel* owner) : QWidget(owner), owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ColorScheme scheme = owner_->scheme();
    const QColor fill = Theme::surface(scheme);
    const QColor border = Theme::hairline(scheme);
    // When translucent, the corners are rounded and left clear; when opaque, the window is square
    // and the panel is too.
    if (owner_->isTranslucent()) {
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF shape = QRectF(rect());
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(shape, kCornerRadius, kCornerRadius);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(border, 1));
      p.drawRoundedRect(shape, kCornerRadius, kCornerRadius);
    } else {
      p.fillRect(rect(), fill);
      p.setPen(QPen(border, 1));
      p.setBrush(Qt::NoBrush);
      // Inset by half a pixel so that the one-pixel border falls on whole pixels inside the edge.
      p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

 private:
  PopupPanel* owner_;
};

// The scheme is read from the anchor and translucency is decided here, once for each panel.
PopupPanel::PopupPanel(QWidget* anchor, int minimumWidth)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      anchor_(anchor),
      scheme_(Theme::schemeFor(anchor)),
      translucent_(translucencyAvailable()) {
  // Closing hides the panel without deleting it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // A click outside closes the list and goes no further: a click on the
  // control that opened it must not open it again at once.
  setAttribute(Qt::WA_NoMouseReplay);
  setPalette(Theme::palette(scheme_));
  // A fixed scheme on the anchor is copied so that widgets inside the panel resolve to the same
  // scheme.
  if (auto fixed = Theme::schemeOverride(anchor)) Theme::setSchemeOverride(this, fixed);
  // When translucent, the window's pixels start clear so the shadow margins show what lies behind;
  // otherwise the window fills its own background.
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    setAutoFillBackground(true);
  }
  if (anchor) setFont(anchor->font());

  panel_ = new Surface(this);
  layout_ = new QVBoxLayout(panel_);
  layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout_->setSpacing(kRowSpacing);
  minimumWidth_ = minimumWidth;
}

bool PopupPanel::translucencyAvailable() {
  if (gTranslucencyOverride) return *gTranslucencyOverride;
  const QString platform = QGuiApplication::platformName();
  // On X11 without XCB support built in, compositing cannot be detected and the answer is false.
  if (platform == QLatin1String("xcb")) {
#if defined(PELMORA_HAVE_XCB)
    return x11CompositingActive();
#else
    return false;
#endif
  }
  // Wayland always composites; the off-screen platform keeps alpha in its buffers.
  return true;
}

void PopupPanel::setTranslucencyOverride(std::optional<bool> available) { gTranslucencyOverride = available; }

QMargins PopupPanel::shadowMargins() const {
  if (!translucent_) return {};
  // For a blur of 12 and an offset of 4, the margins are 13 at the sides, 9 at the top and 17 at
  // the bottom, following the shadow downwards.
  const int side = int(std::ceil(kShadowBlur)) + 1;
  const int offset = int(std::ceil(kShadowOffsetY));
  return QMargins(side, side - offset, side, side + offset);
}

QWidget* PopupPanel::hostWindow() const {
  QWidget* window = anchor_ ? anchor_->window() : nullptr;
  while (auto* list = qobject_cast<PopupPanel*>(window)) window = list->anchor_ ? list->anchor_->window() : nullptr;
  return window;
}

void PopupPanel::popUp() {
  // As wide as the widest row needs, but no wider than the window it opens
  // from (or its own limit), and never narrower than the minimum.
  QWidget* host = hostWindow();
  const QRect hostRect = host ? QRect(host->mapToGlobal(QPoint(0, 0)), host->size()) : QRect();
  int room = hostRect.isValid() ? hostRect.width() : std::numeric_limits<int>::max();
  if (widthLimit_) room = std::min(room, *widthLimit_);
  QSize panelSize = layout_->totalSizeHint();
  // With a hint of 500, a host 400 wide and a limit of 300, the width is 300. The minimum wins
  // over both, so a room of 100 with a minimum of 120 gives 120.
  panelSize.setWidth(std::max(std::min(panelSize.width(), room), minimumWidth_));
  panel_->resize(panelSize);
  const QMargins margins = shadowMargins();
  panel_->move(margins.left(), margins.top());
  resize(panelSize.width() + margins.left() + margins.right(), panelSize.height() + margins.top() + margins.bottom());

  if (translucent_) {
    // The shadow is the panel's shape moved down by kShadowOffsetY, rendered at the window's full
    // size on each popUp.
    const QColor shadow = QColor::fromRgbF(0, 0, 0, scheme_ == ColorScheme::dark ? 0.28f : 0.13f);
    const QRectF shape(QPointF(margins.left(), margins.top() + kShadowOffsetY), QSizeF(panelSize));
    shadow_ = shadowImage(size(), shape, shadow, kShadowBlur);
  }

  QPoint topLeft;
  if (anchor_) {
    const QRect anchorRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    int x = anchorRect.center().x() - panelSize.width() / 2;
    // Centred under the anchor, and kept inside the host window when it fits there.
    if (hostRect.isValid() && panelSize.width() <= hostRect.width()) {
      x = std::clamp(x, hostRect.left(), hostRect.right() + 1 - panelSize.width());
    }
    int y = anchorRect.bottom() + 1 + kGapBelowAnchor;
    if (QScreen* screen = anchor_->screen()) {
      const QRect available = screen->availableGeometry();
      // Moves above the anchor only when it would overflow the screen below and fits above;
      // otherwise it stays below.
      if (y + panelSize.height() > available.bottom() + 1 &&
          anchorRect.top() - kGapBelowAnchor - panelSize.height() >= available.top()) {
        y = anchorRect.top() - kGapBelowAnchor - panelSize.height();
      }
      // The max keeps the clamp's bounds in order when the panel is wider than the screen, so its
      // left edge then meets the screen's.
      x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - panelSize.width()));
    }
    topLeft = QPoint(x, y);
  }
  // The window is moved so that the surface, not the shadow margin, lands at topLeft; with no
  // anchor that point is the origin.
  move(topLeft - QPoint(margins.left(), margins.top()));
  // Wayland places a pop-up relative to its parent window: name it.
  if (anchor_ && anchor_->window()->windowHandle()) {
    // The native window must exist before a transient parent can be set on it.
    create();
    if (QWindow* handle = windowHandle()) handle->setTransientParent(anchor_->window()->windowHandle());
  }
  show();
  setFocus(Qt::PopupFocusReason);
}

void PopupPanel::paintEvent(QPaintEvent*) {
  // Only the shadow is painted here; the Surface paints itself, and an opaque window fills its own
  // background.
  if (!translucent_ || shadow_.isNull()) return;
  QPainter p(this);
  p.drawImage(0, 0, shadow_);
}

void PopupPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Emitted on every hide, including a click outside, after the base handling.
  emit closed();
}

}  // namespace pelmora
