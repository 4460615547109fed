#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Shell/MainWindow.h"
#include "PelmoraApp/Shell/RootView.h"
#include "PelmoraApp/Shell/TrayIcon.h"

namespace pelmora {

class ApprovalNotifications;
class DesktopSettings;
class MainWindowPresenter;
class PasswordPrompt;

// The composition root: the one model of the process, the main window and the
// tray icon, and the approval notifications, made in that order at launch. The
// application lives on when its window closes; it ends only when asked to quit.
class PelmoraApplication : public QObject {
  Q_OBJECT

 public:
  // The name under which a running Pelmora answers on the session bus.
  static constexpr char kBusName[] = "org.pelmora.Pelmora";
  static constexpr char kBusPath[] = "/org/pelmora/Pelmora";

  struct Options {
    // The model's collaborators (none: the application's own; the window
    // presenter and the password prompt: the shell's, over its windows; the
    // cloud-backup database: the user's PostgreSQL server).
    AppModel::Dependencies model;
    // The approval notifications (none: the model's own, on the desktop's notification server).
    std::function<std::unique_ptr<ApprovalNotifications>()> notifications;
    RootView::Pages pages = RootView::defaultPages();
    // none: the window system decides whether the window draws its own title bar.
    std::optional<bool> ownTitleBar;
    // One Pelmora per session: a second start brings the first one's window back.
    bool singleInstance = false;
    // Where the tray icon reads the desktop's colour scheme (none: the settings portal on the session bus).
    DesktopSettings* desktop = nullptr;
  };

  PelmoraApplication();
  explicit PelmoraApplication(Options options, QObject* parent = nullptr);
  ~PelmoraApplication() override;

  // Installs the notifications, makes the model, the window and the tray icon,
  // and shows the window. False when another instance runs (its window was
  // brought forward); this one should then end.
  bool launch();

  AppModel& model() const { return *model_; }
  MainWindow* mainWindow() const { return window_; }
  TrayIcon* trayIcon() const { return tray_; }
  // The factory's notifications; none when the model uses its own.
  ApprovalNotifications* notifications() const { return notifications_.get(); }

  // Shows the main window again (the tray panel, a second start).
  void openMainWindow();

 private:
  bool claimInstance();

  Options options_;
  std::unique_ptr<ApprovalNotifications> notifications_;
  std::unique_ptr<MainWindowPresenter> presenter_;
  std::unique_ptr<PasswordPrompt> passwordPrompt_;
  std::unique_ptr<AppModel> model_;
  QPointer<MainWindow> window_;
  TrayIcon* tray_ = nullptr;
  bool ownsBusName_ = false;
  // Readies the vault's keychain while the window is built and painted.
  std::thread preparing_;
};

}  // namespace pelmora
