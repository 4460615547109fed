/*
 * Keeps a system tray icon's image and tooltip in step with the model's pending approval, the
 * interface language and the desktop's colour scheme. Any change in these, including an
 * application palette change caught by an event filter, leads to refresh, which redraws
 * everything. Clicks on the icon go to togglePanel, which creates the quick-access panel on first
 * use, starts the model and places the panel beside the icon. A double click and the panel's own
 * request both surface as openWindowRequested.
 */
#include "PelmoraApp/Shell/TrayIcon.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>

#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Look/DesktopSettings.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

TrayIcon::TrayIcon(AppModel& model, DesktopSettings* desktop, QObject* parent)
    : QObject(parent),
      model_(model),
      desktop_(desktop ? desktop : &DesktopSettings::shared()),
      icon_(new QSystemTrayIcon(this)) {
  // Each of these sources changes what refresh draws: the symbol and tooltip, their language, or
  // the ink.
  connect(&model_, &AppModel::activeApprovalChanged, this, &TrayIcon::refresh);
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &TrayIcon::refresh);
  connect(desktop_, &DesktopSettings::colorSchemeChanged, this, &TrayIcon::refresh);
  // Without a portal the desktop's palette tells; it changes with the desktop's theme.
  if (qApp) qApp->installEventFilter(this);
  // A single or middle click toggles the panel; a double click asks for the main window instead.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) togglePanel();
    if (reason == QSystemTrayIcon::DoubleClick) emit openWindowRequested();
  });
  // The image and tooltip are set before show, so the icon appears with them.
  refresh();
  icon_->show();
}

TrayIcon::~TrayIcon() {
  if (qApp) qApp->removeEventFilter(this);
  // The panel is created with no parent passed, so it is deleted here; the QPointer reads null
  // once it is gone.
  if (panel_) delete panel_.data();
}

QuickAccessPanel* TrayIcon::panel() const { return panel_; }

QString TrayIcon::symbolName() const {
  return model_.activeApproval() ? QStringLiteral("exclamationmark.shield") : QStringLiteral("key.horizontal");
}

QString TrayIcon::accessibilityLabel() const {
  return model_.activeApproval() ? L10n::tr("Pelmora vraagt om toestemming") : L10n::tr("Pelmora");
}

ColorScheme TrayIcon::desktopScheme() const {
  return Theme::resolve(Appearance::system, desktop_ ? desktop_->colorScheme() : std::nullopt,
                        QGuiApplication::palette());
}

QColor TrayIcon::ink(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? QColor(235, 235, 235) : QColor(40, 40, 40);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  // Only the application's own palette change matters, and the event is always passed on.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) refresh();
  return QObject::eventFilter(watched, event);
}

void TrayIcon::refresh() {
  const QString name = symbolName();
  const QColor color = ink(desktopScheme());
  // Tray hosts ask for different sizes; draw the symbol sharp at the common ones.
  QIcon icon;
  // Each size becomes its own pixmap in one QIcon; at 22 the symbol is drawn 13.64 units across,
  // centred at (11, 11).
  for (int side : {16, 22, 24, 32, 48}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(p, QPointF(side / 2.0, side / 2.0), name, side * 0.62, Symbols::Weight::medium, color);
    p.end();
    icon.addPixmap(pixmap);
  }
  icon_->setIcon(icon);
  icon_->setToolTip(accessibilityLabel());
}

void TrayIcon::togglePanel() {
  // An open panel closes; a hidden or not yet created one opens.
  if (panel_ && panel_->isVisible()) {
    panel_->hide();
    return;
  }
  if (!panel_) {
    // Made once and kept, so that what it holds (its search text) lasts between openings.
    panel_ = new QuickAccessPanel(model_);
    connect(panel_, &QuickAccessPanel::openMainWindowRequested, this, [this] {
      if (panel_) panel_->hide();
      emit openWindowRequested();
    });
  }
  // The panel starts the model too (it may be opened before the window ever was).
  model_.start();
  const QRect iconArea = icon_->geometry();
  // When the tray reports no valid geometry, an empty rectangle is passed instead.
  panel_->openBeside(iconArea.isValid() ? iconArea : QRect());
}

}  // namespace pelmora
