// The desktop's session signals over a real (private) D-Bus session bus: which
// ones close the verification window, and that logind's count only from logind.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "PelmoraApp/Model/SessionMonitor.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

constexpr char sessionPath[] = "/org/freedesktop/login1/session/test";

class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) {
      GTEST_SKIP() << "no D-Bus session bus (run inside scripts/with-test-services.sh)";
    }
    emitter = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("session-test-emitter")));
    ASSERT_TRUE(emitter->isConnected());
  }
  void TearDown() override {
    if (emitter) {
      emitter->unregisterService(QStringLiteral("org.freedesktop.login1"));
      emitter.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("session-test-emitter"));
    }
  }

  void send(const char* path, const char* interface, const char* name, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(emitter->send(message));
  }
  void becomeLogind() {
    ASSERT_TRUE(emitter->registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(waitUntil([] {
      return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
    }));
    drainEvents();
  }
  // A screen-saver start, which always counts, as a marker: signals from one
  // sender arrive in order, so anything sent before it has been handled by then.
  void sendMarkerAndWait(QSignalSpy& spy, int expected) {
    send("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    ASSERT_TRUE(waitUntil([&] { return spy.count() >= expected; }));
    drainEvents();
  }

  std::unique_ptr<QDBusConnection> emitter;
};

// The tests of this program share one bus with the other test programs, and
// only one connection can own logind's name: one test holds both parts.
TEST_F(SessionBusTest, SleepLockAndScreenSaverInterruptTheSessionAndCloseTheWindow) {
  SessionMonitor monitor;
  monitor.watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), sessionPath);
  QSignalSpy interrupted(&monitor, &SessionMonitor::sessionInterrupted);

  // Before anyone owns logind's name, its signals come from no one that counts.
  send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
  send(sessionPath, "org.freedesktop.login1.Session", "Lock");
  sendMarkerAndWait(interrupted, 1);
  EXPECT_EQ(interrupted.count(), 1);

  becomeLogind();
  send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});  // waking up
  send("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});
  send("/org/freedesktop/login1/session/other", "org.freedesktop.login1.Session", "Lock");  // another session
  sendMarkerAndWait(interrupted, 2);
  EXPECT_EQ(interrupted.count(), 2);

  send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
  ASSERT_TRUE(waitUntil([&] { return interrupted.count() == 3; }));
  send(sessionPath, "org.freedesktop.login1.Session", "Lock");
  ASSERT_TRUE(waitUntil([&] { return interrupted.count() == 4; }));
  send("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
  ASSERT_TRUE(waitUntil([&] { return interrupted.count() == 5; }));

  // Through the model: a session locked while the prompt is up voids its answer.
  ScopedPreferences preferences;
  ModelDoubles doubles;
  vostrand::Vault& vault = doubles.vault;
  ScriptedAuthenticator& authenticator = doubles.authenticator;
  vault.add(vostrand::OTPAccount(vostrand::UUID::random(), "Bank", "me", "JBSWY3DPEHPK3PXP",
                                 vostrand::OTPAlgorithm::sha1, 6, 30, false));

  // The model's own monitor on the test bus, standing in for the desktop's.
  class BusMonitor final : public SessionMonitor {
   public:
    bool applicationActive() const override { return true; }
  } busMonitor;
  busMonitor.watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), sessionPath);

  AppModel::Dependencies dependencies = doubles.modelDependencies(preferences.get());
  dependencies.sessionMonitor = &busMonitor;
  dependencies.port = 0;
  AppModel model(std::move(dependencies));
  model.start();
  drainEvents();

  const auto account = vault.accounts().at(0);
  model.deleteAccount(account);
  ASSERT_EQ(authenticator.waiting(), 1u);
  // The session locks while the prompt is up: the later success runs nothing.
  send(sessionPath, "org.freedesktop.login1.Session", "Lock");
  QSignalSpy windowChanges(&model, &AppModel::sensitiveActionWindowChanged);
  ASSERT_TRUE(waitUntil([&] { return windowChanges.count() >= 1; }));
  authenticator.answer(true);
  drainEvents();
  EXPECT_TRUE(vault.account(account.id));
  EXPECT_EQ(model.sensitiveSessionRemainingSeconds(), 0);
  // Without a lock the same answer deletes.
  model.deleteAccount(account);
  authenticator.answer(true);
  drainEvents();
  EXPECT_FALSE(vault.account(account.id));
}

}  // namespace
}  // namespace pelmora::testing
