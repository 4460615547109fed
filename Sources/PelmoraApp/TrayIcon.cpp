/*
 * Keeps a system tray icon in step with the model's pending approval, the interface language and
 * the colour scheme, redrawing its symbol and tooltip on each change. A single or middle click
 * toggles a panel and a double click asks for the main window. The panel is built through the
 * factory on first opening, held in a guarded pointer and only hidden afterwards, so its contents
 * last until the tray icon deletes it. Content that is not a window itself is wrapped in a
 * frameless popup placed beside the icon or at the pointer and kept on the screen's available
 * area.
 */
#include "PelmoraApp/TrayIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "PelmoraApp/AppModel.h"
#include "PelmoraApp/L10n.h"
#include "PelmoraApp/PlaceholderPages.h"
#include "PelmoraApp/Preferences.h"
#include "PelmoraApp/Symbols.h"
#include "PelmoraApp/Theme.h"

#if __has_include("PelmoraApp/QuickAccessPanel.h")
#include "PelmoraApp/QuickAccessPanel.h"
// Defined only when the panel's header exists; defaultPanel and togglePanel use it to choose
// between the real panel and the placeholder.
#define PELMORA_HAVE_QUICK_ACCESS_PANEL 1
#endif

namespace pelmora {

namespace {

// The panel's window: the surface colour with a hairline edge, closed by a
// click elsewhere or Escape.
class PanelWindow : public QWidget {
 public:
  // Qt::Popup makes Qt hide the window on an outside click or Escape; with delete-on-close off,
  // closing only hides it, so panel_ stays valid and is reused.
  PanelWindow() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("pelmora-tray-panel"));
    setPalette(Theme::palette(Theme::shared().scheme()));
    auto* layout = new QVBoxLayout(this);
    // The one-pixel margin keeps the content inside the hairline that paintEvent draws along the
    // edge.
    layout->setContentsMargins(1, 1, 1, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ThemeColors c = Theme::colorsFor(this);
    p.fillRect(rect(), c.surface);
    p.setPen(QPen(c.hairline, 1));
    // The half-pixel inset puts the one-pixel stroke on whole pixels inside the widget; drawn on
    // rect() itself, half of the line would fall outside.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

}  // namespace

TrayIcon::PanelFactory TrayIcon::defaultPanel() {
#if defined(PELMORA_HAVE_QUICK_ACCESS_PANEL)
  return [](AppModel& model, QWidget* parent) -> QWidget* { return new QuickAccessPanel(model, parent); };
#else
  // Each call builds a new widget; togglePanel calls the factory once, with no parent, and
  // re-parents the result into a PanelWindow unless it is a window itself.
  return [](AppModel& model, QWidget* parent) -> QWidget* { return new QuickAccessPlaceholder(model, parent); };
#endif
}

TrayIcon::TrayIcon(AppModel& model, PanelFactory panel, QObject* parent)
    : QObject(parent), model_(model), makePanel_(std::move(panel)), icon_(new QSystemTrayIcon(this)) {
  // These three signals cover every input of refresh: the approval picks the symbol and label, the
  // language the label, the scheme the ink.
  connect(&model_, &AppModel::activeApprovalChanged, this, &TrayIcon::refresh);
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &TrayIcon::refresh);
  connect(&Theme::shared(), &Theme::schemeChanged, this, &TrayIcon::refresh);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) togglePanel();
    if (reason == QSystemTrayIcon::DoubleClick) emit openWindowRequested();
  });
  // Drawn before show so that the icon never appears blank.
  refresh();
  icon_->show();
}

TrayIcon::~TrayIcon() {
  // The panel is made without a parent, so nothing else deletes it; the guarded pointer is null if
  // it is already gone.
  if (panel_) delete panel_.data();
}

QString TrayIcon::symbolName() const {
  return model_.activeApproval() ? QStringLiteral("exclamationmark.shield") : QStringLiteral("key.horizontal");
}

QString TrayIcon::accessibilityLabel() const {
  return model_.activeApproval() ? L10n::tr("Pelmora vraagt om toestemming") : L10n::tr("Pelmora");
}

void TrayIcon::refresh() {
  const QString name = symbolName();
  // Tray hosts ask for different sizes; draw the symbol sharp at the common ones.
  const ColorScheme scheme = Theme::shared().scheme();
  // Near-white ink on a dark scheme and near-black otherwise, so the one-colour symbol stands out
  // against the tray.
  const QColor ink = scheme == ColorScheme::dark ? QColor(235, 235, 235) : QColor(40, 40, 40);
  QIcon icon;
  // Each size becomes one pixmap of a single QIcon, from which the host takes the closest; the
  // symbol spans 62% of the side, about 14.9 px on the 24 px pixmap.
  for (int side : {16, 22, 24, 32, 48}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(p, QPointF(side / 2.0, side / 2.0), name, side * 0.62, Symbols::Weight::medium, ink);
    p.end();
    icon.addPixmap(pixmap);
  }
  icon_->setIcon(icon);
  icon_->setToolTip(accessibilityLabel());
}

void TrayIcon::togglePanel() {
  // A click while the panel shows hides it instead of reopening it.
  if (panel_ && panel_->isVisible()) {
    panel_->hide();
    return;
  }
  if (!panel_) {
    // Made once and kept, so that what it holds (its search text) lasts between openings.
    QWidget* content = makePanel_ ? makePanel_(model_, nullptr) : nullptr;
    // A factory that returns its own top-level window supplies the panel directly; any other
    // content, or none, goes into a PanelWindow.
    if (content && content->isWindow()) {
      panel_ = content;
    } else {
      auto* window = new PanelWindow();
      if (content) {
        content->setParent(window);
        window->layout()->addWidget(content);
      }
      panel_ = window;
    }
#if defined(PELMORA_HAVE_QUICK_ACCESS_PANEL)
    // The real panel may be the window itself or a child of the wrapper; either way its request
    // hides the panel before asking for the main window. This runs only when the panel is created,
    // so the connection is made once.
    if (auto* quick = panel_->findChild<QuickAccessPanel*>(); quick || qobject_cast<QuickAccessPanel*>(panel_)) {
      if (!quick) quick = qobject_cast<QuickAccessPanel*>(panel_);
      connect(quick, &QuickAccessPanel::openMainWindowRequested, this, [this] {
        if (panel_) panel_->hide();
        emit openWindowRequested();
      });
    }
#endif
    if (auto* placeholder = panel_->findChild<QuickAccessPlaceholder*>()) {
      connect(placeholder, &QuickAccessPlaceholder::openWindowRequested, this, [this] {
        if (panel_) panel_->hide();
        emit openWindowRequested();
      });
    }
  }
  // The panel starts the model too (it may be opened before the window ever was).
  model_.start();
  const QRect iconArea = icon_->geometry();
#if defined(PELMORA_HAVE_QUICK_ACCESS_PANEL)
  // The real panel places itself, given an empty rectangle when the tray reports no geometry; only
  // a panel that is itself the window takes this path.
  if (auto* quick = qobject_cast<QuickAccessPanel*>(panel_)) {
    quick->openBeside(iconArea.isValid() ? iconArea : QRect());
    return;
  }
#endif
  QWidget* window = panel_;
  // Sized first so that the width and height used below are the real ones.
  window->adjustSize();
  // Beside the icon when the tray says where it is, else at the pointer.
  const QPoint anchor = iconArea.isValid() ? iconArea.bottomLeft() : QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(anchor, window->size());
  // Example: available x from 0 to 1919, width 300, anchor at 1800: the upper bound is 1620, so x
  // is 1620. The max keeps the bounds ordered when the panel is wider than the screen, pinning it
  // to the left edge.
  const int x =
      std::clamp(anchor.x(), available.left(), std::max(available.left(), available.right() + 1 - window->width()));
  int y = anchor.y() + 4;
  // Opens 4 px below the anchor; if it would pass the bottom it flips above. Example: bottom 1079,
  // height 400, anchor y 1060: 1064 + 400 overflows, so y becomes the top minus 404.
  if (y + window->height() > available.bottom() + 1) {
    y = (iconArea.isValid() ? iconArea.top() : anchor.y()) - 4 - window->height();
  }
  // The max keeps the top edge on screen even after a flip above the anchor.
  window->move(x, std::max(available.top(), y));
  window->show();
}

}  // namespace pelmora
