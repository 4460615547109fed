// The model's cloud backup end to end against the test services' real
// PostgreSQL (a database per test; the tests skip without the clusters): each
// installation has its own vault in an in-memory keychain, its own preferences
// and timers that move only when the test moves them. Owner verification is
// asked for every sensitive action (a verification window of 0).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"
#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/FreedSecretWatch.h"
#include "Support/TemporaryDirectory.h"
#include "Support/WipeRecorder.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"
#include "VostrandCore/Foundation/BundleIdentity.h"

namespace pelmora::testing {
namespace {

using vostrand::OTPAccount;
using vostrand::OTPAlgorithm;
using vostrand::UUID;

constexpr char connectionItem[] = "cloud-postgres-connection-v1";
constexpr char recoveryKeyItem[] = "cloud-backup-recovery-key-v1";
constexpr char pendingItem[] = "cloud-postgres-pending-v1";

constexpr char databaseText[] = "Databaseverbinding mislukt. Controleer adres, wachtwoord, TLS en tabelrechten.";
constexpr char keychainText[] = "Keychain kon de cloudinstellingen niet bewaren of lezen.";
constexpr char recoveryKeyText[] = "De herstelsleutel moet 64 hexadecimale tekens bevatten.";
constexpr char undecryptableText[] = "De backup kan niet worden ontsleuteld. Controleer de herstelsleutel.";
constexpr char backedUpText[] = "Backup gemaakt · bewaar je herstelsleutel veilig";

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString idText(const UUID& id) { return qs(id.uuidString()); }

OTPAccount makeAccount(const std::string& issuer, const std::string& name, const std::string& secret,
                       bool agentAccess = false, std::int64_t digits = 6) {
  return OTPAccount(UUID::random(), issuer, name, secret, OTPAlgorithm::sha1, digits, 30, agentAccess);
}

std::vector<UUID> idsOf(const std::vector<OTPAccount>& accounts) {
  std::vector<UUID> ids;
  for (const auto& account : accounts) ids.push_back(account.id);
  return ids;
}

QStringList idTexts(const std::vector<UUID>& ids) {
  QStringList texts;
  for (const auto& id : ids) texts.append(idText(id));
  return texts;
}

// The accounts as a restore must bring them back: agent access off.
std::vector<OTPAccount> withoutAgentAccess(std::vector<OTPAccount> accounts) {
  for (auto& account : accounts) account.agentAccess = false;
  return accounts;
}

// One installation of Pelmora: a vault, keychain, preferences, clock, timers
// and desktop doubles of its own, and its model.
struct Installation : ModelDoubles {
  Installation() : preferences(qs((directory.path() / "preferences.json").string())) {
    preferences.setVerificationWindow(0);
  }

  // Starts a model over this installation's storage (again after a "quit").
  AppModel& start() {
    model = std::make_unique<AppModel>(modelDependencies(&preferences));
    model->start();
    settle();
    return *model;
  }

  // Lets the database work that is under way finish and reach the model.
  void settle() {
    drainEvents();
    EXPECT_TRUE(waitUntil([&] { return !model->cloudBusy(); }));
    drainEvents();
  }

  // Answers the open owner prompt and lets the model hear it.
  void authenticate(bool success) {
    ASSERT_EQ(authenticator.waiting(), 1u);
    authenticator.answer(success);
    drainEvents();
  }

  std::optional<std::string> item(const char* name) const {
    const auto bytes = keychain->item(vostrand::bundleIdentifier, name);
    if (!bytes) return std::nullopt;
    return vostrand::toString(*bytes);
  }
  void setItem(const char* name, const std::string& text) {
    keychain->setItem(vostrand::bundleIdentifier, name, vostrand::byteView(text));
  }

  TemporaryDirectory directory;
  Preferences preferences;
  std::unique_ptr<AppModel> model;
};

class CloudModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standard->setLanguage("nl");  // the language of every text
    server = PostgresTestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << PostgresTestServer::missingMessage;
    database.emplace(*server, false);
    connection = database->plainConnectionString();
  }

  QString displayName() const { return qs("localhost / " + database->name()); }

  // Connects the installation's model to the test's database.
  void connect(Installation& at) {
    at.model->connectCloud(qs(connection));
    at.authenticate(true);
    at.settle();
    ASSERT_EQ(at.model->cloudConnectionName(), displayName()) << at.model->cloudMessage().value_or("").toStdString();
  }

  // A backup made by hand, verification answered.
  void backUp(Installation& at) {
    at.model->createCloudBackup();
    at.authenticate(true);
    at.settle();
  }

  // Starts a restore and waits until it has downloaded and opened the backup
  // (and asks for the owner) or failed.
  void restore(Installation& at, const UUID& id, const std::string& typedKey) {
    at.model->restoreCloudBackup(id, qs(typedKey));
    EXPECT_TRUE(waitUntil([&] { return !at.model->cloudBusy(); }));
    drainEvents();
  }

  int storedBackups() {
    PostgresClient client = database->connect();
    return std::stoi(textRows(client, "SELECT count(*)::text FROM pelmora.backups").at(0).at(0));
  }

  void execute(const std::string& sql) {
    PostgresClient client = database->connect();
    client.execute(sql);
  }

  PostgresBackupStore store() const { return PostgresBackupStore(PostgresBackupConnection(connection)); }

  // The snapshot inside a stored backup.
  vostrand::BackupSnapshot openStored(const UUID& id, const std::string& key) const {
    return vostrand::CloudBackupCrypto::open(store().download(id), key);
  }

  ScopedPreferences standard;
  std::optional<PostgresTestServer> server;
  std::optional<PostgresTestDatabase> database;
  std::string connection;
  Installation home;
};

// ---------------------------------------------------------------------------
// Connecting, listing, disconnecting

TEST_F(CloudModelTest, ConnectingTestsTheDatabaseBeforeItIsStored) {
  AppModel& m = home.start();
  EXPECT_FALSE(m.cloudConnectionName());
  EXPECT_FALSE(m.cloudConnectionChecked());

  // A string the parser refuses: its text at once, without asking the owner.
  m.connectCloud("postgresql://me@db.example/app");
  EXPECT_EQ(m.cloudMessage(), "Plak een geldige postgresql://-verbindingsstring.");
  EXPECT_EQ(home.authenticator.prompts(), 0u);
  m.rememberPendingCloudConnection("kapot");
  EXPECT_EQ(m.cloudMessage(), "Plak een geldige postgresql://-verbindingsstring.");
  EXPECT_FALSE(home.item(pendingItem));

  // A database being made is remembered first.
  m.rememberPendingCloudConnection(qs(connection));
  EXPECT_EQ(m.cloudPendingConnectionName(), displayName());
  EXPECT_EQ(home.item(pendingItem), connection);

  // A wrong password with no connection before: checked, not healthy, nothing stored.
  const std::string wrongPassword = database->connectionString("?sslmode=disable", std::nullopt, "wrong");
  m.connectCloud(qs(wrongPassword));
  EXPECT_EQ(home.authenticator.lastReason(), "Verbind een database voor versleutelde backups");
  home.authenticate(true);
  home.settle();
  EXPECT_FALSE(m.cloudConnectionName());
  EXPECT_TRUE(m.cloudConnectionChecked());
  EXPECT_FALSE(m.cloudConnectionHealthy());
  EXPECT_EQ(m.cloudMessage(), databaseText);
  EXPECT_FALSE(home.item(connectionItem));
  EXPECT_EQ(m.cloudPendingConnectionName(), displayName());

  // The remembered one, with the line break of a paste, connected as the
  // page's retry does: stored exactly as given.
  const std::string pasted = connection + "\n";
  m.rememberPendingCloudConnection(qs(pasted));
  QSignalSpy revisions(&m, &AppModel::cloudConnectionRevisionChanged);
  m.connectPendingCloudConnection();
  EXPECT_EQ(home.authenticator.lastReason(), "Verbind een database voor versleutelde backups");
  home.authenticate(true);
  home.settle();
  EXPECT_EQ(m.cloudConnectionName(), displayName());
  EXPECT_TRUE(m.cloudConnectionHealthy());
  EXPECT_TRUE(m.cloudConnectionChecked());
  EXPECT_EQ(m.cloudConnectionRevision(), 1);
  EXPECT_EQ(revisions.count(), 1);
  EXPECT_EQ(m.cloudMessage(), "Verbonden · backuptabel is klaar");
  EXPECT_TRUE(m.cloudBackups().empty());
  EXPECT_EQ(home.item(connectionItem), pasted);
  EXPECT_FALSE(m.cloudPendingConnectionName());
  EXPECT_FALSE(home.item(pendingItem));
  EXPECT_EQ(storedBackups(), 0);  // the table exists now
  // Nothing remembered any more: the retry does nothing.
  const auto prompts = home.authenticator.prompts();
  m.connectPendingCloudConnection();
  EXPECT_EQ(home.authenticator.prompts(), prompts);

  m.refreshCloudBackups();
  home.settle();
  EXPECT_EQ(m.cloudMessage(), "Backups bijgewerkt");

  // While one database operation runs (a list held up by a lock), other
  // requests are dropped without a word: no prompt for a connection, and a
  // backup does nothing even after the owner said yes.
  {
    PostgresClient locker = database->connect();
    locker.execute("BEGIN");
    locker.execute("LOCK TABLE pelmora.backups IN ACCESS EXCLUSIVE MODE");
    m.refreshCloudBackups();
    ASSERT_TRUE(m.cloudBusy());
    const auto before = home.authenticator.prompts();
    m.connectCloud(qs(connection));
    m.refreshCloudBackups();
    EXPECT_EQ(home.authenticator.prompts(), before);
    m.createCloudBackup();
    home.authenticate(true);
    EXPECT_TRUE(m.cloudBusy());
    locker.execute("COMMIT");
    home.settle();
    EXPECT_EQ(storedBackups(), 0);
    EXPECT_FALSE(m.cloudHasRecoveryKey());
  }

  // A failed switch leaves the working connection in force, healthy flag included.
  m.connectCloud(qs(wrongPassword));
  home.authenticate(true);
  home.settle();
  EXPECT_EQ(m.cloudMessage(), databaseText);
  EXPECT_EQ(m.cloudConnectionName(), displayName());
  EXPECT_TRUE(m.cloudConnectionHealthy());
  EXPECT_EQ(home.item(connectionItem), pasted);
  EXPECT_EQ(m.cloudConnectionRevision(), 1);

  // A keychain that refuses to store the connection: its text, nothing switched.
  home.keychain->failOperation(std::nullopt, connectionItem, vostrand::KeychainStatus::interactionNotAllowed);
  m.connectCloud(qs(connection));
  home.authenticate(true);
  home.settle();
  home.keychain->clearFaults();
  EXPECT_EQ(m.cloudMessage(), keychainText);
  EXPECT_EQ(home.item(connectionItem), pasted);
  EXPECT_EQ(m.cloudConnectionRevision(), 1);

  // A refused verification connects nothing.
  m.connectCloud(qs(connection));
  home.authenticate(false);
  EXPECT_EQ(m.notice(), "Actie niet bevestigd");
  EXPECT_FALSE(m.cloudBusy());

  // The next start lists the stored database.
  home.model.reset();
  AppModel& again = home.start();
  EXPECT_EQ(again.cloudConnectionName(), displayName());
  EXPECT_TRUE(again.cloudConnectionHealthy());
  EXPECT_EQ(again.cloudMessage(), "Backups bijgewerkt");
}

TEST_F(CloudModelTest, DisconnectKeepsBackupsAndTheRecoveryKey) {
  AppModel& m = home.start();
  connect(home);
  backUp(home);
  ASSERT_EQ(m.cloudBackups().size(), 1u);
  const auto key = home.item(recoveryKeyItem);
  ASSERT_TRUE(key);
  m.setCloudAutoBackup(true);
  home.authenticate(true);
  m.rememberPendingCloudConnection(qs(connection));
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::green()));  // arms an automatic backup
  EXPECT_TRUE(home.preferences.cloudBackupPending());

  m.disconnectCloud();
  EXPECT_EQ(home.authenticator.lastReason(), "Verbreek de cloudbackupverbinding");
  home.authenticate(true);
  EXPECT_FALSE(m.cloudConnectionName());
  EXPECT_FALSE(m.cloudConnectionHealthy());
  EXPECT_FALSE(m.cloudConnectionChecked());
  EXPECT_TRUE(m.cloudBackups().empty());
  EXPECT_FALSE(m.cloudAutoBackupEnabled());
  EXPECT_FALSE(home.preferences.cloudAutoBackup());
  EXPECT_FALSE(home.preferences.cloudBackupPending());
  EXPECT_EQ(m.cloudMessage(), "Verbinding verwijderd · backups en herstelsleutel blijven bewaard");
  EXPECT_FALSE(home.item(connectionItem));
  EXPECT_EQ(home.item(recoveryKeyItem), key);
  EXPECT_TRUE(m.cloudHasRecoveryKey());
  EXPECT_EQ(m.cloudPendingConnectionName(), displayName());
  EXPECT_EQ(m.cloudConnectionRevision(), 1);

  // Connecting again finds the backups and seals new ones under the same key;
  // automatic backups stay off until switched on again, and the backup armed
  // before went with the connection: connected again before it was due, it
  // does not come.
  connect(home);
  EXPECT_EQ(m.cloudMessage(), "Verbonden · bestaande backups gevonden");
  EXPECT_EQ(m.cloudBackups().size(), 1u);
  EXPECT_FALSE(m.cloudAutoBackupEnabled());
  home.scheduler.advance(10);
  home.settle();
  EXPECT_EQ(storedBackups(), 1);
  backUp(home);
  ASSERT_EQ(m.cloudBackups().size(), 2u);
  EXPECT_EQ(home.item(recoveryKeyItem), key);
  for (const auto& backup : m.cloudBackups()) EXPECT_NO_THROW(openStored(backup.id, *key));
}

// ---------------------------------------------------------------------------
// Backing up

TEST_F(CloudModelTest, ABackupSealsWhatTheModelShowsUnderANewRecoveryKey) {
  const auto bank = makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP", true);
  const auto mail = makeAccount("Mail", "me", "GEZDGNBVGY3TQOJQ", false, 8);
  home.vault.add(bank);
  home.vault.add(mail);
  AppModel& m = home.start();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", *LabelColor::fromRawValue("#a1b2c3")));
  m.setLabel(m.labels()[0].id, mail.id);
  m.moveAccount(mail.id, bank.id);
  connect(home);

  // No key before the first backup: nothing to copy.
  m.copyCloudRecoveryKey();
  EXPECT_EQ(home.authenticator.lastReason(), "Toon je cloudbackup-herstelsleutel");
  home.authenticate(true);
  EXPECT_EQ(m.cloudMessage(), recoveryKeyText);
  EXPECT_FALSE(home.pasteboard->text);

  m.createCloudBackup();
  EXPECT_EQ(home.authenticator.lastReason(), "Maak een backup van je 2FA-sleutels");
  EXPECT_EQ(storedBackups(), 0);  // nothing before the owner said yes
  home.authenticate(true);
  home.settle();
  EXPECT_EQ(m.cloudMessage(), backedUpText);
  EXPECT_TRUE(m.cloudHasRecoveryKey());
  EXPECT_TRUE(m.cloudConnectionHealthy());
  EXPECT_FALSE(home.preferences.cloudBackupPending());
  ASSERT_EQ(m.cloudBackups().size(), 1u);
  const auto key = home.item(recoveryKeyItem);
  ASSERT_TRUE(key);
  EXPECT_EQ(vostrand::CloudBackupCrypto::normalizeRecoveryKey(*key), *key);

  const auto snapshot = openStored(m.cloudBackups()[0].id, *key);
  EXPECT_EQ(snapshot.accounts, withoutAgentAccess(m.accounts()));
  EXPECT_EQ(snapshot.order, (std::vector<UUID>{mail.id, bank.id}));
  ASSERT_EQ(snapshot.labels.size(), 1u);
  EXPECT_EQ(snapshot.labels[0], vostrand::BackupLabel(m.labels()[0].id, "Werk", "#A1B2C3"));
  EXPECT_EQ(snapshot.labelAssignments, (std::map<std::string, UUID>{{mail.id.uuidString(), m.labels()[0].id}}));
  EXPECT_EQ(snapshot.createdAt, home.clock.now());
  EXPECT_TRUE(home.vault.account(bank.id)->agentAccess);  // the backup changes nothing local

  // The key on the clipboard, marked as a secret, gone after 30 seconds.
  m.copyCloudRecoveryKey();
  home.authenticate(true);
  EXPECT_EQ(home.pasteboard->text, key);
  EXPECT_TRUE(home.pasteboard->secret);
  EXPECT_EQ(m.notice(), "Herstelsleutel gekopieerd · klembord wordt na 30 seconden gewist");
  home.scheduler.advance(29.5);
  EXPECT_EQ(home.pasteboard->text, key);
  home.scheduler.advance(1);
  EXPECT_FALSE(home.pasteboard->text);

  // The remembered connection likewise; without one, copying does nothing.
  const auto count = home.pasteboard->count;
  m.copyPendingCloudConnection();
  EXPECT_EQ(home.authenticator.lastReason(), "Kopieer de opgeslagen databaseverbinding");
  home.authenticate(true);
  EXPECT_EQ(home.pasteboard->count, count);
  m.rememberPendingCloudConnection(qs(connection));
  m.copyPendingCloudConnection();
  home.authenticate(true);
  EXPECT_EQ(home.pasteboard->text, connection);
  EXPECT_TRUE(home.pasteboard->secret);
  EXPECT_EQ(m.notice(), "Verbinding gekopieerd · klembord wordt na 30 seconden gewist");
  home.scheduler.advance(31);
  EXPECT_FALSE(home.pasteboard->text);

  // Verification refused: no backup.
  m.createCloudBackup();
  home.authenticate(false);
  home.settle();
  EXPECT_EQ(storedBackups(), 1);
}

TEST_F(CloudModelTest, BackupsThatCannotBeMadeReachNoDatabase) {
  // Labels whose names make the sealed backup larger than any restore accepts.
  std::vector<KeyLabel> huge;
  for (int i = 0; i < 8; ++i) {
    huge.push_back(KeyLabel{UUID::random(), QString(900'000, QChar(u'a' + i)), LabelColor::orange()});
  }
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    bool keyReplaced;
  };
  const std::string malformedKey(63, 'A');
  const std::vector<Case> cases{
      {"a stored key that is no text is replaced",
       [&] { home.keychain->setItem(vostrand::bundleIdentifier, recoveryKeyItem, vostrand::Bytes{0xFF, 0xFE}); },
       backedUpText, true},
      {"a stored key of the wrong length", [&] { home.setItem(recoveryKeyItem, malformedKey); }, recoveryKeyText,
       false},
      {"an unreadable keychain",
       [&] {
         home.keychain->failOperation(std::nullopt, recoveryKeyItem, vostrand::KeychainStatus::interactionNotAllowed);
       },
       keychainText, false},
      {"a new key that cannot be stored",
       [&] {
         home.keychain->removeItem(vostrand::bundleIdentifier, recoveryKeyItem);
         home.keychain->failOperation(InMemoryKeychain::Operation::add, recoveryKeyItem,
                                      vostrand::KeychainStatus::interactionNotAllowed);
       },
       keychainText, false},
      {"a sealed backup over the size limit",
       [&] {
         home.setItem(recoveryKeyItem, vostrand::CloudBackupCrypto::newRecoveryKey());
         home.preferences.setKeyLabels(KeyLabel::encodeList(huge));
       },
       "De backup is te groot om veilig te verwerken.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home.keychain->clearFaults();
    home.preferences.removeObject(PreferenceKey::keyLabels);
    home.model.reset();
    c.arrange();
    const auto before = home.item(recoveryKeyItem);
    AppModel& m = home.start();
    connect(home);
    const int stored = storedBackups();
    backUp(home);
    const bool succeeds = c.message == backedUpText;
    EXPECT_EQ(m.cloudMessage(), qs(c.message));
    EXPECT_EQ(storedBackups(), stored + (succeeds ? 1 : 0));
    EXPECT_EQ(m.cloudConnectionHealthy(), succeeds);
    EXPECT_TRUE(m.cloudConnectionChecked());
    if (c.keyReplaced) {
      const auto key = home.item(recoveryKeyItem);
      ASSERT_TRUE(key);
      EXPECT_NO_THROW(openStored(m.cloudBackups()[0].id, *key));
    } else {
      EXPECT_EQ(home.item(recoveryKeyItem), before);
    }
  }
  home.keychain->clearFaults();
}

TEST_F(CloudModelTest, AutomaticBackupComesOnceAfterABurstOfChanges) {
  AppModel& m = home.start();
  connect(home);
  backUp(home);  // the key exists
  ASSERT_EQ(storedBackups(), 1);

  // Changes while automatic backups are off mark nothing and back up nothing.
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Uit", LabelColor::red()));
  EXPECT_FALSE(home.preferences.cloudBackupPending());
  home.scheduler.advance(10);
  home.settle();
  EXPECT_EQ(storedBackups(), 1);

  // Switching on with a key: a backup 5 seconds later.
  m.setCloudAutoBackup(true);
  EXPECT_EQ(home.authenticator.lastReason(), "Schakel automatische cloudbackups in");
  home.authenticate(true);
  EXPECT_TRUE(m.cloudAutoBackupEnabled());
  EXPECT_TRUE(home.preferences.cloudAutoBackup());
  EXPECT_TRUE(home.preferences.cloudBackupPending());
  home.scheduler.advance(4.9);
  EXPECT_EQ(storedBackups(), 1);
  home.scheduler.advance(0.2);
  home.settle();
  EXPECT_EQ(storedBackups(), 2);
  EXPECT_FALSE(home.preferences.cloudBackupPending());

  // Ten changes less than a second apart: one backup, 5 seconds after the last.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(m.saveLabel(std::nullopt, QString("Label %1").arg(i), LabelColor::blue()));
    EXPECT_TRUE(home.preferences.cloudBackupPending());
    home.scheduler.advance(0.9);
  }
  home.scheduler.advance(4.0);
  home.settle();
  EXPECT_EQ(storedBackups(), 2);
  home.scheduler.advance(0.2);
  home.settle();
  EXPECT_EQ(storedBackups(), 3);
  EXPECT_EQ(openStored(m.cloudBackups()[0].id, *home.item(recoveryKeyItem)).labels.size(), 11u);

  // Due while another database operation runs (a list held up by a lock): the
  // backup waits another 5 seconds.
  PostgresClient locker = database->connect();
  locker.execute("BEGIN");
  locker.execute("LOCK TABLE pelmora.backups IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Tijdens", LabelColor::teal()));
  m.refreshCloudBackups();
  ASSERT_TRUE(m.cloudBusy());
  home.scheduler.advance(5.1);
  locker.execute("COMMIT");
  home.settle();
  EXPECT_EQ(storedBackups(), 3);
  home.scheduler.advance(4.8);
  home.settle();
  EXPECT_EQ(storedBackups(), 3);
  home.scheduler.advance(0.2);
  home.settle();
  EXPECT_EQ(storedBackups(), 4);

  // A change not yet backed up when Pelmora quits is backed up 5 seconds after
  // the next start.
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Voor het afsluiten", LabelColor::gold()));
  home.model.reset();
  EXPECT_TRUE(home.preferences.cloudBackupPending());
  AppModel& again = home.start();
  home.scheduler.advance(4.9);
  home.settle();
  EXPECT_EQ(storedBackups(), 4);
  home.scheduler.advance(0.2);
  home.settle();
  EXPECT_EQ(storedBackups(), 5);

  // A manual backup absorbs an armed one; switching off cancels it and
  // clears the pending flag, without asking.
  ASSERT_TRUE(again.saveLabel(std::nullopt, "Handmatig", LabelColor::pink()));
  backUp(home);
  home.scheduler.advance(10);
  home.settle();
  EXPECT_EQ(storedBackups(), 6);
  ASSERT_TRUE(again.saveLabel(std::nullopt, "Uitgezet", LabelColor::purple()));
  const auto prompts = home.authenticator.prompts();
  again.setCloudAutoBackup(false);
  EXPECT_EQ(home.authenticator.prompts(), prompts);
  EXPECT_FALSE(again.cloudAutoBackupEnabled());
  EXPECT_FALSE(home.preferences.cloudBackupPending());
  home.scheduler.advance(10);
  home.settle();
  EXPECT_EQ(storedBackups(), 6);
}

TEST_F(CloudModelTest, AFailedAutomaticBackupIsRetriedEveryMinute) {
  AppModel& m = home.start();
  connect(home);
  // The table out of reach: every insert fails.
  execute("ALTER TABLE pelmora.backups RENAME TO parked");

  // Switching on without a key backs up at once, which makes the key; the key
  // stays although the upload fails.
  QSignalSpy runs(&m, &AppModel::cloudBusyChanged);
  m.setCloudAutoBackup(true);
  home.authenticate(true);
  home.settle();
  EXPECT_EQ(runs.count(), 2);  // busy, then idle again
  EXPECT_TRUE(m.cloudHasRecoveryKey());
  const auto key = home.item(recoveryKeyItem);
  ASSERT_TRUE(key);
  EXPECT_EQ(m.cloudMessage(), databaseText);
  EXPECT_FALSE(m.cloudConnectionHealthy());
  EXPECT_TRUE(m.cloudConnectionChecked());

  for (int attempt = 1; attempt <= 2; ++attempt) {
    home.scheduler.advance(59.9);
    home.settle();
    EXPECT_EQ(runs.count(), 2 * attempt) << "an attempt before the minute was over";
    home.scheduler.advance(0.2);
    home.settle();
    EXPECT_EQ(runs.count(), 2 * attempt + 2);
    EXPECT_EQ(m.cloudMessage(), databaseText);
    EXPECT_FALSE(m.cloudConnectionHealthy());
  }

  // A change meanwhile: pending, and it stays pending through a failure.
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::green()));
  home.scheduler.advance(5.1);
  home.settle();
  EXPECT_EQ(runs.count(), 8);
  EXPECT_TRUE(home.preferences.cloudBackupPending());

  // The table back: the next retry succeeds, with the key made at first, and
  // then nothing more is tried.
  execute("ALTER TABLE pelmora.parked RENAME TO backups");
  home.scheduler.advance(60);
  home.settle();
  EXPECT_EQ(m.cloudMessage(), backedUpText);
  EXPECT_TRUE(m.cloudConnectionHealthy());
  EXPECT_FALSE(home.preferences.cloudBackupPending());
  ASSERT_EQ(storedBackups(), 1);
  EXPECT_EQ(openStored(m.cloudBackups()[0].id, *key).labels.size(), 1u);
  const auto afterSuccess = runs.count();
  home.scheduler.advance(300);
  home.settle();
  EXPECT_EQ(runs.count(), afterSuccess);

  // A manual backup is not retried.
  m.setCloudAutoBackup(false);
  execute("ALTER TABLE pelmora.backups RENAME TO parked");
  backUp(home);
  EXPECT_EQ(m.cloudMessage(), databaseText);
  const auto afterManual = runs.count();
  home.scheduler.advance(300);
  home.settle();
  EXPECT_EQ(runs.count(), afterManual);
}

TEST_F(CloudModelTest, AutomaticBackupSwitchedOnDuringOtherWorkBacksUpWhenItEnds) {
  AppModel& m = home.start();
  connect(home);
  ASSERT_FALSE(m.cloudHasRecoveryKey());
  // A list held up by a lock keeps the database busy until the test lets go.
  PostgresClient locker = database->connect();
  const auto holdUpAList = [&] {
    locker.execute("BEGIN");
    locker.execute("LOCK TABLE pelmora.backups IN ACCESS EXCLUSIVE MODE");
    m.refreshCloudBackups();
    ASSERT_TRUE(m.cloudBusy());
  };

  // Switched on and off again while the list runs: nothing follows it.
  holdUpAList();
  m.setCloudAutoBackup(true);
  home.authenticate(true);
  m.setCloudAutoBackup(false);
  locker.execute("COMMIT");
  home.settle();
  home.scheduler.advance(60);
  home.settle();
  EXPECT_EQ(storedBackups(), 0);
  EXPECT_FALSE(m.cloudHasRecoveryKey());
  EXPECT_FALSE(home.preferences.cloudBackupPending());

  // Switched on without a key while the list runs: the first backup, which
  // makes the key, cannot start yet; it stays pending and comes when the list
  // is over.
  holdUpAList();
  m.setCloudAutoBackup(true);
  home.authenticate(true);
  EXPECT_TRUE(m.cloudAutoBackupEnabled());
  EXPECT_TRUE(home.preferences.cloudBackupPending());
  EXPECT_FALSE(m.cloudHasRecoveryKey());
  locker.execute("COMMIT");
  ASSERT_TRUE(waitUntil([&] { return m.cloudMessage() == backedUpText; }));
  home.settle();
  EXPECT_EQ(storedBackups(), 1);
  EXPECT_TRUE(m.cloudHasRecoveryKey());
  EXPECT_FALSE(home.preferences.cloudBackupPending());
  EXPECT_NO_THROW(openStored(m.cloudBackups().at(0).id, *home.item(recoveryKeyItem)));
}

// ---------------------------------------------------------------------------
// Restoring

TEST_F(CloudModelTest, RestoreBringsABackupIntoAnotherInstallation) {
  const auto bank = makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP", true);
  const auto mail = makeAccount("Mail", "me", "GEZDGNBVGY3TQOJQ", false, 8);
  const auto shop = makeAccount("", "shop", "MFRGGZDFMZTWQ2LK");
  for (const auto& account : {bank, mail, shop}) home.vault.add(account);
  AppModel& m = home.start();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::teal()));
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Thuis", *LabelColor::fromRawValue("#102030")));
  m.setLabel(m.labels()[0].id, bank.id);
  m.setLabel(m.labels()[1].id, shop.id);
  m.moveAccount(shop.id, bank.id);
  connect(home);
  backUp(home);
  const std::string key = *home.item(recoveryKeyItem);
  const UUID backupID = m.cloudBackups().at(0).id;

  Installation other;
  AppModel& o = other.start();
  connect(other);
  EXPECT_EQ(o.cloudMessage(), "Verbonden · bestaande backups gevonden");
  ASSERT_EQ(o.cloudBackups().size(), 1u);

  // Nothing typed and no key stored: refused before anything is downloaded.
  o.restoreCloudBackup(backupID, " \n");
  EXPECT_FALSE(o.cloudBusy());
  EXPECT_EQ(o.cloudMessage(), recoveryKeyText);

  // The key as a person types it. A second restore while the first downloads is
  // dropped; once the first waits for the owner, another one can download too
  // but meets the prompt that is still open.
  std::string typed;
  for (std::size_t i = 0; i < key.size(); i += 4) typed += (i == 32 ? "-" : " ") + key.substr(i, 4);
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto prompts = other.authenticator.prompts();
  o.restoreCloudBackup(backupID, qs(typed));
  EXPECT_TRUE(o.cloudBusy());
  EXPECT_FALSE(o.cloudMessage());
  o.restoreCloudBackup(backupID, qs(typed));
  ASSERT_TRUE(waitUntil([&] { return other.authenticator.waiting() == 1; }));
  EXPECT_EQ(other.authenticator.lastReason(), "Herstel sleutels uit cloudbackup");
  EXPECT_FALSE(o.cloudBusy());  // waiting for the owner is not database work
  restore(other, backupID, typed);
  EXPECT_EQ(o.notice(), "Wacht op verificatie");
  EXPECT_EQ(other.authenticator.prompts(), prompts + 1);

  // Refused: nothing restored.
  other.authenticate(false);
  EXPECT_EQ(o.notice(), "Actie niet bevestigd");
  EXPECT_TRUE(o.accounts().empty());
  EXPECT_FALSE(other.item(recoveryKeyItem));

  restore(other, backupID, typed);
  other.authenticate(true);
  EXPECT_EQ(o.cloudMessage(), "Accounts hersteld: 3");
  EXPECT_EQ(o.accounts(), withoutAgentAccess(m.accounts()));
  EXPECT_EQ(o.labels(), m.labels());
  EXPECT_EQ(o.labelAssignments(), m.labelAssignments());
  EXPECT_EQ(other.preferences.accountOrder(), idTexts(idsOf(m.accounts())));
  // The key that opened it is kept, since none was stored.
  EXPECT_EQ(other.item(recoveryKeyItem), key);
  EXPECT_TRUE(o.cloudHasRecoveryKey());
  EXPECT_FALSE(other.preferences.cloudBackupPending());  // automatic backups are off there

  // Restoring into the installation that made it adds nothing and changes
  // nothing but rewriting the order it already has.
  const auto labels = m.labels();
  const auto assignments = m.labelAssignments();
  home.preferences.removeObject(PreferenceKey::accountOrder);
  const auto order = idsOf(m.accounts());
  restore(home, backupID, "");
  home.authenticate(true);
  EXPECT_EQ(m.cloudMessage(), "Accounts hersteld: 0");
  EXPECT_EQ(m.labels(), labels);
  EXPECT_EQ(m.labelAssignments(), assignments);
  EXPECT_EQ(home.preferences.accountOrder(), idTexts(order));
  EXPECT_EQ(idsOf(m.accounts()), order);
  EXPECT_TRUE(home.vault.account(bank.id)->agentAccess);
}

TEST_F(CloudModelTest, RestoreMergesWithoutOverwritingAnything) {
  // What this installation has, with a recovery key of its own.
  const std::string storedKey = vostrand::CloudBackupCrypto::newRecoveryKey();
  home.setItem(recoveryKeyItem, storedKey);
  auto local = makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP", true);
  const auto mail = makeAccount("Mail", "me", "GEZDGNBVGY3TQOJQ");
  home.vault.add(local);
  home.vault.add(mail);
  AppModel& m = home.start();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::blue()));
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Thuis", LabelColor::green()));
  const UUID werk = m.labels()[0].id;
  const UUID thuis = m.labels()[1].id;
  m.setLabel(werk, local.id);
  m.moveAccount(mail.id, local.id);
  connect(home);

  // The backup.
  auto same = local;  // the same account under another id
  same.id = UUID::random();
  auto otherCase = local;  // the vault's duplicate that is not the same
  otherCase.id = UUID::random();
  otherCase.issuer = "BANK";
  auto otherDigits = makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP", false, 8);
  auto mailCopy = mail;
  mailCopy.id = UUID::random();
  auto takenID = makeAccount("Shop", "me", "MFRGGZDFMZTWQ2LK");
  takenID.id = local.id;  // a new account whose id is in use here
  const auto fresh = makeAccount("Git", "me", "NBSWY3DP");
  const auto unordered = makeAccount("Later", "me", "GEZDGNBV");

  const vostrand::BackupLabel spaced(UUID::random(), "  werk \t", "red");
  const vostrand::BackupLabel blank(UUID::random(), "  ", "red");
  const vostrand::BackupLabel clash(thuis, "Reizen", "#a1b2c3");
  const vostrand::BackupLabel palette(UUID::random(), "Privé", "purple");
  const vostrand::BackupLabel capital(UUID::random(), "Rood", "Red");
  const vostrand::BackupLabel unknownColor(UUID::random(), "Raar", "rose");

  std::map<std::string, UUID> assignments{
      {mailCopy.id.uuidString(), palette.id},      // the local account has no label yet: it gets this one
      {same.id.uuidString(), palette.id},          // the local account keeps its own label
      {otherCase.id.uuidString(), clash.id},       // not mapped: dropped
      {takenID.id.uuidString(), clash.id},         // the new label, under its new id
      {fresh.id.uuidString(), blank.id},           // a skipped label: dropped
      {unordered.id.uuidString(), capital.id},
      {"not an id", spaced.id},
  };
  const vostrand::BackupSnapshot snapshot(
      {otherCase, same, otherDigits, mailCopy, takenID, fresh, unordered},
      {spaced, blank, clash, palette, capital, unknownColor}, assignments,
      {fresh.id, takenID.id, mailCopy.id, otherCase.id, otherDigits.id, UUID::random(), same.id},
      vostrand::Date{1'700'000'000});
  const std::string backupKey = vostrand::CloudBackupCrypto::newRecoveryKey();
  const auto listed = store().upload(vostrand::CloudBackupCrypto::seal(snapshot, backupKey));
  ASSERT_EQ(listed.size(), 1u);

  // Automatic backups on (a first one 5 seconds later, as a key exists).
  m.setCloudAutoBackup(true);
  home.authenticate(true);
  home.scheduler.advance(6);
  home.settle();
  ASSERT_EQ(storedBackups(), 2);

  restore(home, listed[0].id, backupKey);
  home.authenticate(true);
  EXPECT_EQ(m.cloudMessage(), "Accounts hersteld: 3");

  // Accounts: three added with agent access off, the taken id replaced; the
  // local ones untouched.
  const auto stored = home.vault.accounts();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(*home.vault.account(local.id), local);
  EXPECT_EQ(*home.vault.account(mail.id), mail);
  auto find = [&](const std::string& issuer) {
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const OTPAccount& a) { return a.issuer == issuer; });
    EXPECT_NE(it, stored.end()) << issuer;
    return it == stored.end() ? OTPAccount(UUID::random(), "", "x", "NBSWY3DP", OTPAlgorithm::sha1, 6, 30, false)
                              : *it;
  };
  const auto shop = find("Shop");
  const auto git = find("Git");
  const auto later = find("Later");
  EXPECT_NE(shop.id, local.id);
  EXPECT_EQ(git.id, fresh.id);
  for (const auto& added : {shop, git, later}) EXPECT_FALSE(added.agentAccess);

  // Order: what the user saw first, then the restored accounts in the backup's
  // order; one the backup left out of its order comes after them.
  EXPECT_EQ(home.preferences.accountOrder(), idTexts({mail.id, local.id, git.id, shop.id}));
  EXPECT_EQ(idsOf(m.accounts()), (std::vector<UUID>{mail.id, local.id, git.id, shop.id, later.id}));

  // Labels: the local ones unchanged and reused by name, new ones appended.
  ASSERT_EQ(m.labels().size(), 6u);
  EXPECT_EQ(m.labels()[0], (KeyLabel{werk, "Werk", LabelColor::blue()}));
  EXPECT_EQ(m.labels()[1], (KeyLabel{thuis, "Thuis", LabelColor::green()}));
  const KeyLabel& reizen = m.labels()[2];
  EXPECT_NE(reizen.id, thuis);
  EXPECT_EQ(reizen.name, "Reizen");
  EXPECT_EQ(reizen.color.rawValue(), "#A1B2C3");
  EXPECT_EQ(m.labels()[3], (KeyLabel{palette.id, "Privé", LabelColor::purple()}));
  EXPECT_EQ(m.labels()[4], (KeyLabel{capital.id, "Rood", LabelColor::orange()}));
  EXPECT_EQ(m.labels()[5], (KeyLabel{unknownColor.id, "Raar", LabelColor::orange()}));

  EXPECT_EQ(m.labelAssignments(), (std::map<QString, UUID>{{idText(local.id), werk},
                                                            {idText(mail.id), palette.id},
                                                            {idText(shop.id), reizen.id},
                                                            {idText(later.id), capital.id}}));
  // Persisted as shown.
  const auto persisted = KeyLabel::decodeList(*home.preferences.keyLabels());
  EXPECT_EQ(persisted, m.labels());

  // The stored key stays; the merged state is backed up under it 5 seconds later.
  EXPECT_EQ(home.item(recoveryKeyItem), storedKey);
  EXPECT_TRUE(home.preferences.cloudBackupPending());
  home.scheduler.advance(5.1);
  home.settle();
  ASSERT_EQ(storedBackups(), 3);
  const auto merged = openStored(m.cloudBackups()[0].id, storedKey);
  EXPECT_EQ(merged.accounts.size(), 5u);
  EXPECT_EQ(merged.labels.size(), 6u);
  EXPECT_THROW(openStored(m.cloudBackups()[0].id, backupKey), vostrand::CloudBackupError);
}

// The backup's order goes behind the order the user sees. A restore into a
// list that was never read (a keyring locked at start and unlocked behind the
// model's back) reads the vault first, so the local accounts stay in front.
TEST_F(CloudModelTest, ARestoreIntoAListThatWasNotReadKeepsTheLocalAccountsInFront) {
  Installation other;
  const auto shop = makeAccount("Shop", "me", "MFRGGZDFMZTWQ2LK");
  other.vault.add(shop);
  other.start();
  connect(other);
  backUp(other);
  const std::string key = *other.item(recoveryKeyItem);

  const auto bank = makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP");
  const auto mail = makeAccount("Mail", "me", "GEZDGNBVGY3TQOJQ");
  home.vault.add(bank);
  home.vault.add(mail);
  home.keychain->failOperation(InMemoryKeychain::Operation::copyMatching, "totp-account-metadata-v2",
                               vostrand::KeychainStatus::interactionNotAllowed);
  AppModel& m = home.start();
  ASSERT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  home.keychain->clearFaults();
  connect(home);
  ASSERT_EQ(m.cloudBackups().size(), 1u);
  restore(home, m.cloudBackups().at(0).id, key);
  home.authenticate(true);
  EXPECT_EQ(m.cloudMessage(), "Accounts hersteld: 1");
  ASSERT_EQ(m.accounts().size(), 3u);
  EXPECT_EQ(home.preferences.accountOrder(), idTexts({bank.id, mail.id, m.accounts().back().id}));
}

TEST_F(CloudModelTest, ABackupAccountMapsOntoTheFirstOfIdenticalLocalAccounts) {
  const auto first = makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP");
  auto second = first;
  second.id = UUID::random();
  home.vault.add(first);
  home.vault.add(second);
  AppModel& m = home.start();
  ASSERT_EQ(idsOf(m.accounts()), (std::vector<UUID>{first.id, second.id}));
  connect(home);

  auto backedUp = first;
  backedUp.id = UUID::random();
  const vostrand::BackupLabel label(UUID::random(), "Werk", "blue");
  const vostrand::BackupSnapshot snapshot({backedUp}, {label}, {{backedUp.id.uuidString(), label.id}}, {backedUp.id},
                                          vostrand::Date{1'700'000'000});
  const std::string key = vostrand::CloudBackupCrypto::newRecoveryKey();
  const UUID id = store().upload(vostrand::CloudBackupCrypto::seal(snapshot, key)).at(0).id;

  restore(home, id, key);
  home.authenticate(true);
  EXPECT_EQ(m.cloudMessage(), "Accounts hersteld: 0");
  EXPECT_EQ(m.labelAssignments(), (std::map<QString, UUID>{{idText(first.id), label.id}}));
}

// The recovery key read for a restore is wiped on every way the restore ends:
// failed, refused at the owner's prompt, or applied.
TEST_F(CloudModelTest, TheRecoveryKeyOfARestoreIsWipedHoweverItEnds) {
  home.vault.add(makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP"));
  AppModel& m = home.start();
  connect(home);
  backUp(home);
  const UUID good = m.cloudBackups().at(0).id;
  const std::string key = *home.item(recoveryKeyItem);
  // Typed in lower case with spaces, so that only the model's own copies hold
  // the key as it is stored.
  std::string typed;
  for (std::size_t i = 0; i < key.size(); i += 8) typed += key.substr(i, 8) + " ";
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });

  WipeRecorder wipes;
  restore(home, UUID::random(), typed);
  drainEvents();
  EXPECT_EQ(m.cloudMessage(), "Deze backup bestaat niet meer in de database.");
  EXPECT_TRUE(wipes.wiped(vostrand::byteView(key))) << "failed download";

  // Opening the backup wipes a copy of its own: count only what comes after.
  // Applied, the key is stored again, as none is stored then; a stored one
  // would be read, and that copy wiped.
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "applied" : "refused");
    if (confirmed) home.keychain->removeItem(vostrand::bundleIdentifier, recoveryKeyItem);
    restore(home, good, typed);
    ASSERT_EQ(home.authenticator.waiting(), 1u);
    wipes.clear();
    home.authenticate(confirmed);
    drainEvents();
    EXPECT_TRUE(wipes.wiped(vostrand::byteView(key)));
  }
  EXPECT_EQ(m.cloudMessage(), "Accounts hersteld: 0");
  EXPECT_EQ(home.item(recoveryKeyItem), key);
}

// Restored with the stored recovery key (none typed), every copy the model
// makes of it is wiped too, however the restore ends: no memory that the
// restore gives back still holds the key.
TEST_F(CloudModelTest, TheStoredRecoveryKeyOfARestoreLeavesNoCopyBehind) {
  if (!FreedSecretWatch::available()) GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
  home.vault.add(makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP"));
  AppModel& m = home.start();
  connect(home);
  backUp(home);
  const UUID good = m.cloudBackups().at(0).id;
  const std::string key = *home.item(recoveryKeyItem);
  const struct {
    const char* ending;
    UUID backup;
    std::optional<bool> confirmed;  // none: no owner prompt
  } endings[] = {
      {"failed", UUID::random(), std::nullopt},
      {"refused at the owner's prompt", good, false},
      {"applied", good, true},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.ending);
    const FreedSecretWatch watch(key);
    restore(home, ending.backup, "");
    if (ending.confirmed) home.authenticate(*ending.confirmed);
    drainEvents();
    EXPECT_EQ(watch.unwipedCopies(), 0);
  }
  EXPECT_EQ(m.cloudMessage(), "Accounts hersteld: 0");
}

TEST_F(CloudModelTest, ARestoreThatFailsChangesNothing) {
  home.vault.add(makeAccount("Bank", "me", "JBSWY3DPEHPK3PXP"));
  AppModel& m = home.start();
  connect(home);
  backUp(home);
  const UUID good = m.cloudBackups().at(0).id;
  const std::string key = *home.item(recoveryKeyItem);

  auto insert = [&](const std::string& payloadSQL, int formatVersion = 1) {
    const UUID id = UUID::random();
    execute("INSERT INTO pelmora.backups (id, format_version, payload) VALUES ('" + id.uuidString() + "', " +
            std::to_string(formatVersion) + ", " + payloadSQL + ")");
    return id;
  };
  const UUID damaged = [&] {
    auto sealed = vostrand::CloudBackupCrypto::seal(openStored(good, key), key);
    sealed[sealed.size() / 2] ^= 0x01;
    return insert("'\\x" + vostrand::hexString(sealed) + "'::bytea");
  }();
  const UUID newer = insert("convert_to('{\"version\":2,\"sealedBox\":\"\"}', 'UTF8')");
  const UUID otherFormat = insert("'\\x00'::bytea", 2);
  const UUID oversized = insert("decode(repeat('00', 8389633), 'hex')");

  struct Case {
    const char* what;
    UUID id;
    std::string typed;
    const char* message;
  };
  const std::vector<Case> cases{
      {"a typed key that is no key", good, "XYZ", recoveryKeyText},
      {"another well-formed key", good, vostrand::CloudBackupCrypto::newRecoveryKey(), undecryptableText},
      {"a damaged payload", damaged, "", undecryptableText},
      {"a newer format", newer, "", "Deze backup is gemaakt met een nieuwere versie van Pelmora."},
      {"a backup that is gone", UUID::random(), "", "Deze backup bestaat niet meer in de database."},
      {"a row of another format version", otherFormat, "", "Deze backup bestaat niet meer in de database."},
      {"a payload over the size limit", oversized, key, "De backup is te groot om veilig te verwerken."},
  };
  const auto accounts = m.accounts();
  const auto labels = m.labels();
  const auto backups = m.cloudBackups();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore(home, c.id, c.typed);
    EXPECT_EQ(m.cloudMessage(), c.message);
    EXPECT_EQ(home.authenticator.waiting(), 0u);
    EXPECT_EQ(m.accounts(), accounts);
    EXPECT_EQ(m.labels(), labels);
    EXPECT_EQ(m.cloudBackups(), backups);
    EXPECT_TRUE(m.cloudConnectionHealthy());
    EXPECT_EQ(home.item(recoveryKeyItem), key);
  }

  // A keychain that cannot be read when no key was typed.
  home.keychain->failOperation(std::nullopt, recoveryKeyItem, vostrand::KeychainStatus::interactionNotAllowed);
  restore(home, good, "");
  home.keychain->clearFaults();
  EXPECT_EQ(m.cloudMessage(), keychainText);
  EXPECT_EQ(home.authenticator.waiting(), 0u);

  // The vault refuses the merge: its failure, and nothing merged.
  const std::string otherKey = vostrand::CloudBackupCrypto::newRecoveryKey();
  const vostrand::BackupSnapshot extra({makeAccount("Nieuw", "me", "NBSWY3DP")},
                                       {vostrand::BackupLabel(UUID::random(), "Nieuw", "red")}, {}, {},
                                       vostrand::Date{1'700'000'000});
  const UUID extraID = store().upload(vostrand::CloudBackupCrypto::seal(extra, otherKey)).at(0).id;
  restore(home, extraID, otherKey);
  home.keychain->failOperation(InMemoryKeychain::Operation::add, {}, vostrand::KeychainStatus::interactionNotAllowed);
  home.authenticate(true);
  home.keychain->clearFaults();
  EXPECT_EQ(m.cloudMessage(), keychainText);
  EXPECT_EQ(home.vault.accounts().size(), 1u);
  EXPECT_EQ(m.labels(), labels);
}

TEST_F(CloudModelTest, AThousandAccountsWithLabelsComeBackByteForByte) {
  const char* const secrets[] = {"JBSWY3DPEHPK3PXP", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LKNNXW4ZLPOJXHI2LM"};
  const OTPAlgorithm algorithms[] = {OTPAlgorithm::sha1, OTPAlgorithm::sha256, OTPAlgorithm::sha512};
  std::vector<KeyLabel> labels;
  for (int i = 0; i < 12; ++i) {
    labels.push_back(KeyLabel{UUID::random(), QString("Label %1").arg(i), LabelColor::allCases()[i % 8]});
  }
  labels.push_back(KeyLabel{UUID::random(), "Eigen", *LabelColor::fromRawValue("#12AB9F")});
  std::vector<OTPAccount> accounts;
  QJsonObject assignments;
  for (int i = 0; i < 1000; ++i) {
    accounts.emplace_back(UUID::random(), "Issuer " + std::to_string(i), "user" + std::to_string(i) + "@example.org",
                          secrets[i % 3], algorithms[i % 3], i % 5 == 0 ? 8 : 6, i % 7 == 0 ? 60 : 30, i % 4 == 0);
    if (i % 3 != 0) assignments.insert(idText(accounts.back().id), idText(labels[i % labels.size()].id));
  }
  home.vault.addMissing(accounts);  // agent access starts off here; switch some on
  for (int i = 0; i < 1000; i += 4) home.vault.update(accounts[static_cast<std::size_t>(i)]);
  home.preferences.setKeyLabels(KeyLabel::encodeList(labels));
  home.preferences.setKeyLabelAssignments(QJsonDocument(assignments).toJson(QJsonDocument::Compact));
  std::vector<UUID> order = idsOf(accounts);
  std::reverse(order.begin(), order.end());
  home.preferences.setAccountOrder(idTexts(order));

  AppModel& m = home.start();
  ASSERT_EQ(m.accounts().size(), 1000u);
  connect(home);
  backUp(home);
  ASSERT_EQ(m.cloudMessage(), backedUpText);

  Installation other;
  AppModel& o = other.start();
  connect(other);
  restore(other, m.cloudBackups().at(0).id, *home.item(recoveryKeyItem));
  other.authenticate(true);
  EXPECT_EQ(o.cloudMessage(), "Accounts hersteld: 1000");

  // Every account as the vault stores it, secret included, byte for byte (but
  // for agent access, which a restore never grants).
  auto records = [](const std::vector<OTPAccount>& accounts) {
    std::map<UUID, std::string> out;
    for (const auto& account : withoutAgentAccess(accounts)) out.emplace(account.id, account.toJSON().dump());
    return out;
  };
  EXPECT_EQ(records(other.vault.accounts()), records(home.vault.accounts()));
  EXPECT_EQ(o.accounts(), withoutAgentAccess(m.accounts()));
  EXPECT_EQ(idsOf(o.accounts()), order);
  EXPECT_EQ(o.labels(), labels);
  EXPECT_EQ(o.labelAssignments(), m.labelAssignments());
  EXPECT_EQ(o.labelAssignments().size(), 666u);
}

}  // namespace
}  // namespace pelmora::testing
