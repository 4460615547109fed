/*
 * Turns desktop D-Bus signals and the application's focus into two Qt signals, and answers lock
 * questions without blocking. watch() records the buses and subscribes to logind's
 * PrepareForSleep, to the session's Lock, and to ScreenSaver ActiveChanged on two object paths.
 * The three private slots all end in sessionInterrupted. checkLocked() sends asynchronous calls on
 * the recorded buses and counts them in a shared LockQuery, together with one posted main-thread
 * turn, so the reply runs once, after the last answer.
 */
#include "PelmoraApp/Model/SessionMonitor.h"

#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStringList>

#include <memory>
#include <utility>

#include <unistd.h>

#include "PelmoraApp/Model/MainThread.h"

namespace pelmora {
namespace {

constexpr char loginService[] = "org.freedesktop.login1";
constexpr char loginPath[] = "/org/freedesktop/login1";
constexpr char loginManager[] = "org.freedesktop.login1.Manager";
constexpr char loginSession[] = "org.freedesktop.login1.Session";
constexpr char screenSaverInterface[] = "org.freedesktop.ScreenSaver";
// logind's name for the caller's session, or the user's graphical one when the
// process is not part of a session (started by the user's service manager).
constexpr char ownSessionPath[] = "/org/freedesktop/login1/session/auto";
constexpr int lockQueryTimeoutMs = 2000;

// Errors that say the lock service is simply not there.
bool serviceAbsent(const QString& errorName) {
  // Built once, on the first call.
  static const QStringList absent{
      QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
      QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
      QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
      QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
      QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
      QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
      QStringLiteral("org.freedesktop.login1.NoSuchSession"),
      QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
  };
  return absent.contains(errorName);
}

// One lock question to several services; answers when the last one has.
struct LockQuery {
  int waiting = 0;
  bool locked = false;
  std::function<void(bool)> reply;

  void answered() {
    // std::exchange empties reply before calling it, so the caller's callback can run at most
    // once.
    if (--waiting == 0 && reply) std::exchange(reply, nullptr)(locked);
  }
};

}  // namespace

SessionMonitor::SessionMonitor(QObject* parent) : QObject(parent) {}

void SessionMonitor::watchDesktop() {
  watch(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  watchApplication();
}

void SessionMonitor::watch(const QDBusConnection& loginBus, const QDBusConnection& sessionBus,
                           const QString& sessionPath) {
  // Stored even when not connected; ask() in checkLocked then skips that bus.
  loginBus_ = loginBus;
  sessionBus_ = sessionBus;
  QDBusConnection login = loginBus;
  if (login.isConnected()) {
    // Naming the service in connect() limits the signal to the current owner of that name on this
    // bus.
    login.connect(loginService, loginPath, loginManager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
    QString path = sessionPath;
    if (path.isEmpty()) {
      QDBusInterface manager(loginService, loginPath, loginManager, login);
      const QDBusReply<QDBusObjectPath> reply =
          manager.call(QStringLiteral("GetSessionByPID"), static_cast<uint>(getpid()));
      if (reply.isValid()) path = reply.value().path();
    }
    if (!path.isEmpty()) {
      login.connect(loginService, path, loginSession, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    }
    sessionPath_ = path;
  }
  QDBusConnection session = sessionBus;
  if (session.isConnected()) {
    // Screen savers differ in where they emit; the signal can only close the
    // window, so any sender will do.
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
      session.connect(QString(), QString::fromLatin1(path), screenSaverInterface, QStringLiteral("ActiveChanged"),
                      this, SLOT(screenSaverActiveChanged(bool)));
    }
  }
}

void SessionMonitor::watchApplication() {
  // Without a QGuiApplication, such as a core-only process, there is no focus state to follow and
  // no signal is connected.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      // Inactive, Hidden and Suspended all count as deactivation.
      if (state != Qt::ApplicationActive) emit applicationDeactivated();
    });
  }
}

bool SessionMonitor::applicationActive() const {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void SessionMonitor::checkLocked(std::function<void(bool locked)> reply) {
  auto query = std::make_shared<LockQuery>();
  query->reply = std::move(reply);
  // Both services answer with a Boolean, bare (the screen saver) or in a variant (logind's property).
  auto ask = [&](QDBusConnection bus, QDBusMessage call) {
    if (!bus.isConnected()) return;
    call.setAutoStartService(false);  // asking must not start a screen saver
    // Counted before the call is sent, so an answer cannot bring the count to zero while other
    // calls are still being added.
    ++query->waiting;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, lockQueryTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [query](QDBusPendingCallWatcher* finished) {
      finished->deleteLater();
      const QDBusMessage answer = finished->reply();
      if (answer.type() == QDBusMessage::ReplyMessage) {
        QVariant value = answer.arguments().value(0);
        // logind's property Get wraps the Boolean in a variant; the screen saver's GetActive
        // returns it bare.
        if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
        if (value.toBool()) query->locked = true;
      } else if (!serviceAbsent(answer.errorName())) {
        query->locked = true;
      }
      query->answered();
    });
  };

  if (loginBus_) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        loginService, sessionPath_.isEmpty() ? QString::fromLatin1(ownSessionPath) : sessionPath_,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QString::fromLatin1(loginSession) << QStringLiteral("LockedHint");
    ask(*loginBus_, call);
  }
  if (sessionBus_) {
    ask(*sessionBus_,
        QDBusMessage::createMethodCall(QString::fromLatin1(screenSaverInterface),
                                       QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QString::fromLatin1(screenSaverInterface), QStringLiteral("GetActive")));
  }
  // The answer comes in a later turn also when there is nothing to ask.
  ++query->waiting;
  // The posted turn holds one count until a later turn. With no bus recorded the reply is false,
  // after one turn; with both buses it waits for three answers.
  MainThread::post([query] { query->answered(); });
}

void SessionMonitor::prepareForSleep(bool start) {
  // PrepareForSleep(false) marks the resume, which needs no reaction.
  if (start) emit sessionInterrupted();
}

void SessionMonitor::sessionLocked() { emit sessionInterrupted(); }

void SessionMonitor::screenSaverActiveChanged(bool active) {
  if (active) emit sessionInterrupted();
}

}  // namespace pelmora
