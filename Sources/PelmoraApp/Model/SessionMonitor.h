#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pelmora {

// The events that must close the verification window, from the desktop session:
// the system going to sleep (logind PrepareForSleep), the session being locked
// (logind Lock), the screen saver starting (org.freedesktop.ScreenSaver
// ActiveChanged), and the application losing the focus. It also answers whether
// the session is locked right now.
class SessionMonitor : public QObject {
  Q_OBJECT

 public:
  explicit SessionMonitor(QObject* parent = nullptr);

  // Listens on the real buses: logind on the system bus, the screen saver on the
  // session bus, and the application's activation state.
  void watchDesktop();
  // Listens on the given buses. logind's signals count only from the owner of
  // "org.freedesktop.login1" on `loginBus`; `sessionPath` is this process's logind
  // session object (empty: found through logind, when it knows the process).
  void watch(const QDBusConnection& loginBus, const QDBusConnection& sessionBus, const QString& sessionPath = {});
  // Listens to the application's activation state.
  void watchApplication();

  // Whether the application is the active (frontmost) one.
  virtual bool applicationActive() const;

  // Asks the watched buses whether the session is locked: logind's LockedHint of
  // this session, or an active screen saver. Answers once, later, on the main
  // thread; never blocks. A service that is there but fails or does not answer
  // in time counts as locked; one that is not there at all (or no bus watched)
  // counts as unlocked.
  virtual void checkLocked(std::function<void(bool locked)> reply);

 signals:
  // Sleep, lock or screen saver: the session is no longer in the user's hands.
  void sessionInterrupted();
  // The application stopped being the active one.
  void applicationDeactivated();

 private slots:
  void prepareForSleep(bool start);
  void sessionLocked();
  void screenSaverActiveChanged(bool active);

 private:
  std::optional<QDBusConnection> loginBus_;
  std::optional<QDBusConnection> sessionBus_;
  QString sessionPath_;
};

}  // namespace pelmora
