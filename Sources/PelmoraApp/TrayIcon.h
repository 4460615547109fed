#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

namespace pelmora {

class AppModel;

// The application's place in the desktop's tray, standing for the menu-bar
// item: a key, or a shield with an exclamation mark while an agent's approval
// waits. A click opens the quick-access panel beside it. Where the desktop has
// no tray the icon simply is not shown, and the window is the way in.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // Builds the panel's content, as a child of the panel window.
  using PanelFactory = std::function<QWidget*(AppModel& model, QWidget* parent)>;
  static PanelFactory defaultPanel();

  TrayIcon(AppModel& model, PanelFactory panel = defaultPanel(), QObject* parent = nullptr);
  ~TrayIcon() override;

  QSystemTrayIcon* systemTrayIcon() const { return icon_; }
  // "key.horizontal" or "exclamationmark.shield".
  QString symbolName() const;
  // "Pelmora" or "Pelmora vraagt om toestemming", in the interface language.
  QString accessibilityLabel() const;

  // The panel window, while it exists.
  QWidget* panel() const { return panel_; }
  void togglePanel();

 signals:
  // The panel (or the desktop) asks for the main window.
  void openWindowRequested();

 private:
  void refresh();

  AppModel& model_;
  PanelFactory makePanel_;
  QSystemTrayIcon* icon_;
  QPointer<QWidget> panel_;
};

}  // namespace pelmora
