#include "PelmoraApp/Model/SessionMonitor.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QGuiApplication>

#include <unistd.h>

namespace pelmora {
namespace {

constexpr char loginService[] = "org.freedesktop.login1";
constexpr char loginPath[] = "/org/freedesktop/login1";
constexpr char loginManager[] = "org.freedesktop.login1.Manager";
constexpr char loginSession[] = "org.freedesktop.login1.Session";
constexpr char screenSaverInterface[] = "org.freedesktop.ScreenSaver";

}  // namespace

SessionMonitor::SessionMonitor(QObject* parent) : QObject(parent) {}

void SessionMonitor::watchDesktop() {
  watch(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  watchApplication();
}

void SessionMonitor::watch(const QDBusConnection& loginBus, const QDBusConnection& sessionBus,
                           const QString& sessionPath) {
  QDBusConnection login = loginBus;
  if (login.isConnected()) {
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
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state != Qt::ApplicationActive) emit applicationDeactivated();
    });
  }
}

bool SessionMonitor::applicationActive() const {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void SessionMonitor::prepareForSleep(bool start) {
  if (start) emit sessionInterrupted();
}

void SessionMonitor::sessionLocked() { emit sessionInterrupted(); }

void SessionMonitor::screenSaverActiveChanged(bool active) {
  if (active) emit sessionInterrupted();
}

}  // namespace pelmora
