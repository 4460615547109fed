#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

namespace pelmora {

class AppModel;
class QuickAccessPanel;

// The application's place in the desktop's tray, standing for the menu-bar
// item: a key, or a shield with an exclamation mark while an agent's approval
// waits. A click opens the quick-access panel beside it. Where the desktop has
// no tray the icon simply is not shown, and the window is the way in.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(AppModel& model, QObject* parent = nullptr);
  ~TrayIcon() override;

  QSystemTrayIcon* systemTrayIcon() const { return icon_; }
  // "key.horizontal" or "exclamationmark.shield".
  QString symbolName() const;
  // "Pelmora" or "Pelmora vraagt om toestemming", in the interface language.
  QString accessibilityLabel() const;

  // The panel window, once it was opened.
  QuickAccessPanel* panel() const;
  void togglePanel();

 signals:
  // The panel (or the desktop) asks for the main window.
  void openWindowRequested();

 private:
  void refresh();

  AppModel& model_;
  QSystemTrayIcon* icon_;
  QPointer<QuickAccessPanel> panel_;
};

}  // namespace pelmora
