#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "PelmoraApp/Look/ColorScheme.h"

namespace pelmora {

class AppModel;
class DesktopSettings;
class QuickAccessPanel;

// The application's place in the desktop's tray, standing for the menu-bar
// item: a key, or a shield with an exclamation mark while an agent's approval
// waits. A click opens the quick-access panel beside it. Where the desktop has
// no tray the icon simply is not shown, and the window is the way in.
//
// The icon sits on the desktop's panel, not in a Pelmora window, so it is
// drawn in one ink for the desktop's colour scheme (the settings portal's,
// else the desktop palette's), whatever appearance the application itself
// uses: dark on a light panel, light on a dark one.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // `desktop`: where the desktop's colour scheme is read (none: the settings
  // portal on the session bus).
  explicit TrayIcon(AppModel& model, DesktopSettings* desktop = nullptr, QObject* parent = nullptr);
  ~TrayIcon() override;

  QSystemTrayIcon* systemTrayIcon() const { return icon_; }
  // "key.horizontal" or "exclamationmark.shield".
  QString symbolName() const;
  // "Pelmora" or "Pelmora vraagt om toestemming", in the interface language.
  QString accessibilityLabel() const;
  // The desktop's scheme, which the icon is drawn for.
  ColorScheme desktopScheme() const;
  // The icon's ink on a desktop of `scheme`.
  static QColor ink(ColorScheme scheme);

  // The panel window, once it was opened.
  QuickAccessPanel* panel() const;
  void togglePanel();

 signals:
  // The panel (or the desktop) asks for the main window.
  void openWindowRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  QPointer<DesktopSettings> desktop_;
  QSystemTrayIcon* icon_;
  QPointer<QuickAccessPanel> panel_;
};

}  // namespace pelmora
