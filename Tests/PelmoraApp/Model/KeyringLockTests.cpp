// The model over the real Secret Service when its keyring is locked at start:
// each case runs again as a child process on a private bus with a keyring of
// its own (gnome-keyring, unlocked with a known password), which it locks,
// unlocks and restarts without disturbing the other tests.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>

#include <cstdlib>
#include <string>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/KeyringMonitor.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/ProbeProcess.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

using vostrand::OTPAccount;
using vostrand::OTPAlgorithm;
using vostrand::UUID;

constexpr char privateKeyringVariable[] = "PELMORA_TEST_PRIVATE_KEYRING";

// In the test's own process: runs the case again in a private keyring, fails
// when it failed there, and answers false (the case has nothing more to do).
// In that child: true.
bool inPrivateKeyring() {
  if (std::getenv(privateKeyringVariable) != nullptr) return true;
  if (!commandAvailable("dbus-run-session") || !commandAvailable("gnome-keyring-daemon")) {
    ADD_FAILURE() << "needs dbus-run-session and gnome-keyring-daemon";
    return false;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  TemporaryDirectory home;
  const std::string command = std::string("env ") + privateKeyringVariable + "=1 " + shellQuote("/proc/" +
                              std::to_string(getpid()) + "/exe") + " --gtest_filter=" +
                              shellQuote(std::string(test->test_suite_name()) + "." + test->name());
  const ProcessOutput child = runInPrivateKeyring(command, home.path());
  EXPECT_EQ(child.exitCode, 0) << child.output;
  return false;
}

OTPAccount account(int i) {
  return OTPAccount(UUID::random(), "Dienst " + std::to_string(i), "me", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6,
                    30, false);
}

// A model over the private keyring's vault, with the desktop's own keyring
// monitor on the private bus; the other collaborators are the usual doubles.
class LockedKeyringTest : public ::testing::Test, protected ModelDoubles {
 protected:
  void SetUp() override {
    preferences->setLanguage("nl");
    if (std::getenv(privateKeyringVariable) != nullptr) monitor.watch(QDBusConnection::sessionBus());
  }

  AppModel& startedModel() {
    AppModel::Dependencies dependencies = modelDependencies(preferences.get());
    dependencies.vault = &realVault;
    dependencies.keyring = &monitor;
    model = std::make_unique<AppModel>(std::move(dependencies));
    model->start();
    return *model;
  }

  void storeAccounts(int count) {
    for (int i = 0; i < count; ++i) realVault.add(account(i));
  }

  vostrand::Vault realVault{vostrand::KeychainStore("org.pelmora.Pelmora.keyring-lock-test", false)};
  KeyringMonitor monitor;
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
};

const QString lockedText = QString::fromUtf8(
    "De sleutelbos is vergrendeld. Ontgrendel hem, bijvoorbeeld in Wachtwoorden en sleutels of door opnieuw in te "
    "loggen, en probeer het opnieuw.");

// Locked at start: the window's model says so rather than that the vault is
// empty, and asks the desktop to unlock it. No prompt can be shown on a bus
// without a display, so it stays locked; unlocked by another program, its
// accounts appear, the agent server starts, and a new account joins them all.
TEST_F(LockedKeyringTest, AccountsAppearWhenAnotherProgramUnlocksTheKeyring) {
  if (!inPrivateKeyring()) return;
  storeAccounts(30);
  ASSERT_EQ(lockDefaultCollection(), "");
  QSignalSpy changes(&monitor, &KeyringMonitor::changed);
  AppModel& m = startedModel();
  EXPECT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  EXPECT_EQ(m.accountsProblem(), lockedText);
  EXPECT_TRUE(m.accounts().empty());
  EXPECT_FALSE(m.errorMessage());
  EXPECT_FALSE(m.apiRunning());

  // The unlock request ends without a prompt.
  ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
  EXPECT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  EXPECT_TRUE(defaultCollectionLocked());

  ASSERT_EQ(unlockDefaultCollection(privateKeyringPassword), "");
  ASSERT_TRUE(waitUntil([&] { return m.accountsState() == AppModel::AccountsState::loaded; }));
  EXPECT_EQ(m.accounts().size(), 30u);
  EXPECT_TRUE(m.apiRunning());
  EXPECT_FALSE(m.errorMessage());

  ASSERT_TRUE(m.save(account(30), false));
  EXPECT_EQ(m.accounts().size(), 31u);
}

// A keyring daemon that was locked and is replaced by an unlocked one (a
// restart of the session's daemon): the accounts are read from the new one.
TEST_F(LockedKeyringTest, AccountsAppearWhenAnUnlockedDaemonTakesOver) {
  if (!inPrivateKeyring()) return;
  storeAccounts(3);
  ASSERT_EQ(lockDefaultCollection(), "");
  AppModel& m = startedModel();
  ASSERT_EQ(m.accountsState(), AppModel::AccountsState::locked);

  ASSERT_TRUE(restartKeyringDaemon(privateKeyringPassword));
  ASSERT_TRUE(waitUntil([&] { return m.accountsState() == AppModel::AccountsState::loaded; }));
  EXPECT_EQ(m.accounts().size(), 3u);
  ASSERT_TRUE(m.save(account(3), false));
  EXPECT_EQ(m.accounts().size(), 4u);
}

// The same restart after the start's unlock request has ended (here the
// desktop's prompter has no display, so the prompt ends dismissed): with no
// request open, the new daemon's arrival alone must make the model read again.
TEST_F(LockedKeyringTest, AccountsAppearWhenAnUnlockedDaemonTakesOverAfterTheUnlockRequestEnded) {
  if (!inPrivateKeyring()) return;
  storeAccounts(3);
  // The lock's own word of a changed collection is heard before the model
  // starts, so that the next word can only be the end of its request.
  QSignalSpy lockHeard(&monitor, &KeyringMonitor::changed);
  ASSERT_EQ(lockDefaultCollection(), "");
  ASSERT_TRUE(waitUntil([&] { return lockHeard.count() > 0; }));
  drainEvents();

  QSignalSpy changes(&monitor, &KeyringMonitor::changed);
  AppModel& m = startedModel();
  ASSERT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
  drainEvents();
  ASSERT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  ASSERT_TRUE(defaultCollectionLocked());

  ASSERT_TRUE(restartKeyringDaemon(privateKeyringPassword));
  ASSERT_TRUE(waitUntil([&] { return m.accountsState() == AppModel::AccountsState::loaded; }))
      << "the accounts were not read from the new daemon";
  EXPECT_EQ(m.accounts().size(), 3u);
  EXPECT_TRUE(m.apiRunning());
  EXPECT_FALSE(m.errorMessage());
}

}  // namespace
}  // namespace pelmora::testing
