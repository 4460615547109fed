// The application model over a real vault (in-memory keychain), a real broker and
// a real local API on a free port; the clock, timers, notifications, window,
// owner authentication, clipboard and desktop session are the test's doubles.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"
#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/InMemoryKeychain.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

using vostrand::GrantMode;
using vostrand::OTPAccount;
using vostrand::OTPAlgorithm;
using vostrand::UUID;

constexpr char secretA[] = "JBSWY3DPEHPK3PXP";
constexpr char secretB[] = "GEZDGNBVGY3TQOJQ";

OTPAccount makeAccount(const std::string& issuer, const std::string& name, const std::string& secret = secretA,
                       bool agentAccess = false) {
  return OTPAccount(UUID::random(), issuer, name, secret, OTPAlgorithm::sha1, 6, 30, agentAccess);
}

QString idText(const UUID& id) { return QString::fromStdString(id.uuidString()); }

std::vector<std::string> labelsOf(const std::vector<OTPAccount>& accounts) {
  std::vector<std::string> out;
  for (const auto& account : accounts) out.push_back(account.label());
  return out;
}

// Counts the work posted to the main thread as it is delivered.
class PostCounter final : public QObject {
 public:
  PostCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~PostCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) ++delivered;
    return false;
  }
  int delivered = 0;
};

class ModelTest : public ::testing::Test, protected ModelDoubles {
 protected:
  void SetUp() override { preferences->setLanguage("nl"); }

  AppModel& makeModel() {
    AppModel::Dependencies dependencies = modelDependencies(preferences.get());
    dependencies.approvalTimeout = approvalTimeout;
    model = std::make_unique<AppModel>(std::move(dependencies));
    return *model;
  }

  // Started, with the listing of a connected database finished.
  AppModel& startedModel() {
    makeModel();
    model->start();
    drainEvents();
    EXPECT_TRUE(waitUntil([&] { return !model->cloudBusy(); }));
    return *model;
  }

  OTPAccount store(const std::string& issuer, const std::string& name, const std::string& secret = secretA,
                   bool agentAccess = false) {
    auto account = makeAccount(issuer, name, secret, agentAccess);
    vault.add(account);
    return account;
  }

  // Answers the open owner prompt and lets the model hear it.
  void authenticate(bool success) {
    ASSERT_EQ(authenticator.waiting(), 1u);
    authenticator.answer(success);
    drainEvents();
  }

  ScopedPreferences preferences;
  std::chrono::milliseconds approvalTimeout = std::chrono::seconds(20);
  std::unique_ptr<AppModel> model;
};

// With automatic backup on and a connected database of the test's own on the
// test services' PostgreSQL (skips without it).
class ModelWithDatabaseTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    const auto server = PostgresTestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << PostgresTestServer::missingMessage;
    database.emplace(*server, false);
    PostgresBackupStore(PostgresBackupConnection(database->plainConnectionString())).prepareAndList();
    preferences->setCloudAutoBackup(true);
    keychain->setItem(vostrand::bundleIdentifier, "cloud-postgres-connection-v1",
                      vostrand::byteView(database->plainConnectionString()));
  }

  // The backups stored so far, once the model's database work has finished.
  int backups() {
    EXPECT_TRUE(waitUntil([&] { return !model || !model->cloudBusy(); }));
    PostgresClient client = database->connect();
    return std::stoi(textRows(client, "SELECT count(*)::text FROM pelmora.backups").at(0).at(0));
  }

  std::optional<PostgresTestDatabase> database;
};

// ---------------------------------------------------------------------------
// Construction

TEST_F(ModelTest, ConstructionLoadsLabelsAndDropsTheLegacyKey) {
  const UUID labelID = UUID::random();
  const UUID accountID = UUID::random();
  preferences->setObject("security-mode", "strict");
  preferences->setKeyLabels(
      QByteArray("[{\"id\":\"") + idText(labelID).toLower().toUtf8() + "\",\"name\":\"Werk\",\"color\":\"#a0b1c2\"}]");
  preferences->setKeyLabelAssignments(QByteArray("{\"") + idText(accountID).toUtf8() + "\":\"" +
                                      idText(labelID).toUtf8() + "\"}");
  AppModel& m = makeModel();
  EXPECT_FALSE(preferences->object("security-mode").isValid());
  ASSERT_EQ(m.labels().size(), 1u);
  EXPECT_EQ(m.labels()[0].id, labelID);
  EXPECT_EQ(m.labels()[0].color.rawValue(), "#A0B1C2");
  EXPECT_EQ(m.labelAssignments().at(idText(accountID)), labelID);
  EXPECT_TRUE(m.accounts().empty());  // nothing read before start()
  EXPECT_FALSE(m.apiRunning());
  EXPECT_EQ(m.now(), clock.now());
}

TEST_F(ModelTest, UnreadableLabelDataStartsEmptyWithoutError) {
  const UUID labelID = UUID::random();
  preferences->setKeyLabels("[{\"id\":\"" + idText(labelID).toUtf8() + "\",\"name\":\"A\",\"color\":\"rose\"}]");
  preferences->setKeyLabelAssignments("{\"x\":\"not a uuid\"}");
  AppModel& m = makeModel();
  EXPECT_TRUE(m.labels().empty());
  EXPECT_TRUE(m.labelAssignments().empty());
  EXPECT_FALSE(m.errorMessage());
}

// A preferences file that could not be read, or not be written: the user hears
// of it once, with the reason and where the file went.

QByteArray fileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const std::filesystem::path& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path.string()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_F(ModelTest, AnUnreadablePreferencesFileIsToldOnceWithWhereItWasKept) {
  TemporaryDirectory directory;
  const QString path = QString::fromStdString((directory.path() / "preferences.json").string());
  // Cut short in the middle of the labels.
  const QByteArray damaged = R"({"key-label-assignments-v1": {"$data": "e30="}, "key-labels-v1": {"$data": "W3siaWQ)";
  writeBytes(path.toStdString(), damaged);
  {
    Preferences store(path);
    AppModel m(modelDependencies(&store));
    EXPECT_EQ(m.errorMessage(),
              "De instellingen konden niet worden gelezen (het bestand is beschadigd). Het bestand is bewaard als " +
                  path + ".unreadable. Pelmora gaat verder met de standaardinstellingen, zonder de labels uit dat "
                         "bestand.");
    m.setErrorMessage(std::nullopt);  // the alert is closed
    ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::teal()));
    EXPECT_FALSE(m.errorMessage());
  }
  // The next start reads the new file and says nothing; the kept file is as it was.
  Preferences store(path);
  AppModel m(modelDependencies(&store));
  EXPECT_FALSE(m.errorMessage());
  ASSERT_EQ(m.labels().size(), 1u);
  EXPECT_EQ(m.labels()[0].name, "Werk");
  EXPECT_EQ(fileContent(path + ".unreadable"), damaged);
}

TEST_F(ModelTest, AFailedPreferencesWriteIsToldOnceAndTheNextWriteKeepsEverything) {
  TemporaryDirectory directory;
  const std::filesystem::path folder = directory.path() / "Pelmora";
  const QString path = QString::fromStdString((folder / "preferences.json").string());
  Preferences store(path);
  AppModel m(modelDependencies(&store));
  // A file where the folder should be: nothing can be made in it, not even by root.
  writeBytes(folder, "");

  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::teal()));
  ASSERT_TRUE(m.errorMessage());
  const QString prefix = "De instellingen konden niet worden bewaard in " + path + " (";
  const QString suffix =
      "). Wijzigingen gelden tot je Pelmora afsluit; bij de volgende wijziging probeert Pelmora het opnieuw.";
  EXPECT_TRUE(m.errorMessage()->startsWith(prefix)) << m.errorMessage()->toStdString();
  EXPECT_TRUE(m.errorMessage()->endsWith(suffix)) << m.errorMessage()->toStdString();
  EXPECT_GT(m.errorMessage()->size(), prefix.size() + suffix.size());  // with the system's reason
  m.setErrorMessage(std::nullopt);
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Thuis", LabelColor::blue()));
  EXPECT_FALSE(m.errorMessage());  // the same failure is not told again

  std::filesystem::remove(folder);
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Bank", LabelColor::gold()));
  EXPECT_FALSE(m.errorMessage());
  Preferences reopened(path);
  EXPECT_FALSE(reopened.readFailure());
  ASSERT_TRUE(reopened.keyLabels());
  std::vector<QString> names;
  for (const auto& label : KeyLabel::decodeList(*reopened.keyLabels())) names.push_back(label.name);
  EXPECT_EQ(names, (std::vector<QString>{"Werk", "Thuis", "Bank"}));
}

// ---------------------------------------------------------------------------
// Accounts: order, moves, search, import, save, delete

TEST_F(ModelTest, RefreshOrdersByManualOrderThenByLabel) {
  const auto a = store("", "A");
  const auto b = store("", "B");
  store("", "C");
  preferences->setAccountOrder({idText(b.id), idText(a.id), idText(b.id)});
  AppModel& m = startedModel();
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"B", "A", "C"}));

  // An order that names only deleted accounts is no order at all.
  preferences->setAccountOrder({idText(UUID::random())});
  store("", "Item 10");
  store("", "item 2");
  store("", "Bank");
  m.refresh();
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"A", "B", "Bank", "C", "item 2", "Item 10"}));
}

TEST_F(ModelTest, EqualLabelsKeepTheVaultOrder) {
  const auto first = store("Bank", "me", secretA);
  const auto second = store("Bank", "me", secretB);
  AppModel& m = startedModel();
  ASSERT_EQ(m.accounts().size(), 2u);
  EXPECT_EQ(m.accounts()[0].id, first.id);
  EXPECT_EQ(m.accounts()[1].id, second.id);
}

TEST_F(ModelWithDatabaseTest, MovesRewriteTheWholeOrderAndRequestABackup) {
  const auto a = store("", "A");
  const auto b = store("", "B");
  const auto c = store("", "C");
  const auto d = store("", "D");
  AppModel& m = startedModel();

  // Moving onto itself or with an unknown id writes nothing.
  m.moveAccount(a.id, a.id);
  m.moveAccount(UUID::random(), b.id);
  m.moveAccount(a.id, -1);
  m.moveAccount(d.id, +1);
  EXPECT_EQ(preferences->accountOrder(), std::nullopt);
  scheduler.advance(6);
  EXPECT_EQ(backups(), 0);

  m.moveAccount(a.id, c.id);
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_EQ(preferences->accountOrder(), (QStringList{idText(b.id), idText(c.id), idText(a.id), idText(d.id)}));
  m.moveAccount(d.id, b.id);
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"D", "B", "C", "A"}));
  m.moveAccount(a.id, -1);
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"D", "B", "A", "C"}));
  EXPECT_TRUE(preferences->cloudBackupPending());
  // Three moves within 5 seconds: one backup, 5 seconds after the last.
  scheduler.advance(4.9);
  EXPECT_EQ(backups(), 0);
  scheduler.advance(0.2);
  EXPECT_EQ(backups(), 1);

  // Accounts added later come after the listed ones, by label.
  store("", "0 eerst");
  m.refresh();
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"D", "B", "A", "C", "0 eerst"}));
}

TEST_F(ModelTest, SearchMatchesLabelsLabelNamesAndCodes) {
  const auto bank = store("Bank", "me");
  const auto mail = store("Mail", "me", secretB);
  const auto shop = store("Shop", "123 456");
  AppModel& m = startedModel();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Banking", LabelColor::blue()));
  m.setLabel(m.labels()[0].id, mail.id);

  auto found = [&](const QString& query) { return labelsOf(m.filteredAccounts(query)); };
  EXPECT_EQ(found("  \n"), labelsOf(m.accounts()));
  EXPECT_EQ(found("bank"), (std::vector<std::string>{"Bank: me", "Mail: me"}));
  EXPECT_EQ(found("ME"), (std::vector<std::string>{"Bank: me", "Mail: me"}));

  const std::string code = vostrand::TOTP::code(mail, m.now());
  const QString spaced = QString::fromStdString(" " + code.substr(0, 3) + " " + code.substr(3) + " ");
  const auto byCode = found(spaced);
  EXPECT_NE(std::find(byCode.begin(), byCode.end(), "Mail: me"), byCode.end()) << spaced.toStdString();
  // Every numeric character counts, also one that no code holds: then nothing
  // matches by code.
  for (const char* other : {"\u4E94", "\U0001D7E0", "\u00BD"}) {
    const auto none = found(QString::fromStdString(code) + QString::fromUtf8(other));
    EXPECT_EQ(std::find(none.begin(), none.end(), "Mail: me"), none.end()) << other;
  }
  // "123 456" with spaces around it matches by text.
  const auto byText = found(" 123 456 ");
  EXPECT_NE(std::find(byText.begin(), byText.end(), "Shop: 123 456"), byText.end());
  (void)bank;
  (void)shop;
}

TEST_F(ModelWithDatabaseTest, ImportAddsMissingAccountsWithTheLabel) {
  AppModel& m = startedModel();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::green()));
  const UUID labelID = m.labels()[0].id;
  scheduler.advance(6);
  const int before = backups();

  const std::vector<OTPAccount> batch{makeAccount("A", "1"), makeAccount("B", "2", secretB),
                                      makeAccount("C", "3", "MZXW6YTBOI")};
  QSignalSpy notices(&m, &AppModel::noticeChanged);
  EXPECT_EQ(m.importAccounts(batch, labelID), 3);
  ASSERT_EQ(m.accounts().size(), 3u);
  for (const auto& account : m.accounts()) {
    ASSERT_TRUE(m.label(account));
    EXPECT_EQ(m.label(account)->id, labelID);
  }
  EXPECT_EQ(m.notice(), "Accounts geïmporteerd: 3");
  EXPECT_EQ(notices.count(), 1);
  scheduler.advance(6);
  EXPECT_EQ(backups(), before + 1);

  // Everything already there: 0, no notice, no backup, but a refresh.
  vault.deleteAccount(m.accounts()[0].id);
  QSignalSpy refreshed(&m, &AppModel::accountsChanged);
  scheduler.advance(3);
  const int noticesBefore = notices.count();
  EXPECT_EQ(m.importAccounts({batch[1], batch[2]}, std::nullopt), 0);
  EXPECT_EQ(notices.count(), noticesBefore);
  EXPECT_EQ(refreshed.count(), 1);
  EXPECT_EQ(m.accounts().size(), 2u);
  scheduler.advance(6);
  EXPECT_EQ(backups(), before + 1);

  // A vault failure: the error, no result, nothing else.
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(m.importAccounts({makeAccount("D", "4")}, labelID), std::nullopt);
  EXPECT_TRUE(m.errorMessage());
  keychain->clearFaults();
}

TEST_F(ModelTest, SaveAddsAndEditsAccounts) {
  AppModel& m = startedModel();
  auto added = makeAccount("Bank", "me", secretA, true);
  const auto addedID = m.save(added, false);
  ASSERT_EQ(addedID, added.id);
  EXPECT_EQ(m.notice(), "Account toegevoegd");
  EXPECT_FALSE(vault.account(added.id)->agentAccess);  // new accounts start without agent access

  // Only the agent-access switch changed: the stored flag stays.
  auto stored = *vault.account(added.id);
  stored.agentAccess = true;
  vault.update(stored);
  auto edited = stored;
  edited.agentAccess = false;
  EXPECT_EQ(m.save(edited, true), added.id);
  EXPECT_EQ(m.notice(), "Account bijgewerkt");
  EXPECT_TRUE(vault.account(added.id)->agentAccess);

  // A missing account.
  EXPECT_EQ(m.save(makeAccount("X", "gone"), true), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "Dit account bestaat niet meer.");
}

// After adding, importing and deleting, the list is the one a reload gives, in
// manual and label order.
TEST_F(ModelTest, ChangesShowTheListAReloadWouldShow) {
  preferences->setVerificationWindow(0);
  const auto a = store("", "A");
  const auto b = store("", "B", secretB);
  store("Bank", "me", secretA);
  AppModel& m = startedModel();
  const auto planned = makeAccount("", "Z", "MFRGGZDFMZTWQ2LK");
  preferences->setAccountOrder({idText(b.id), idText(planned.id), idText(a.id)});
  m.refresh();
  auto expectAsReloaded = [&] {
    const auto shown = m.accounts();
    m.refresh();
    EXPECT_EQ(m.accounts(), shown);
  };

  ASSERT_TRUE(m.save(makeAccount("Bank", "me", secretB), false));  // equal label: after the stored one
  expectAsReloaded();
  ASSERT_TRUE(m.save(planned, false));  // named in the manual order: in its place there
  EXPECT_EQ(labelsOf(m.accounts()).at(1), "Z");
  expectAsReloaded();
  ASSERT_EQ(m.importAccounts({makeAccount("Alpha", "x", secretA), makeAccount("", "A", secretA)}, std::nullopt), 1);
  expectAsReloaded();
  m.deleteAccount(b);
  authenticate(true);
  EXPECT_EQ(labelsOf(m.accounts()).front(), "Z");
  expectAsReloaded();
  EXPECT_EQ(m.accounts().size(), 5u);
}

TEST_F(ModelTest, IdentityChangeGetsANewIdInTheOldPlace) {
  const auto a = store("", "A");
  const auto b = store("", "B", secretB);
  AppModel& m = startedModel();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::red()));
  m.setLabel(m.labels()[0].id, b.id);

  // No manual order yet: the current display order is written, new id in place.
  auto renamed = b;
  renamed.name = "B2";
  const auto newID = m.save(renamed, true);
  ASSERT_TRUE(newID);
  EXPECT_NE(*newID, b.id);
  EXPECT_EQ(preferences->accountOrder(), (QStringList{idText(a.id), idText(*newID)}));
  EXPECT_FALSE(m.labelAssignments().contains(idText(b.id)));
  EXPECT_EQ(m.notice(), "Account bijgewerkt · agentrechten opnieuw instellen");
  EXPECT_FALSE(vault.account(b.id));
  EXPECT_FALSE(vault.account(*newID)->agentAccess);

  // With a manual order every occurrence is substituted.
  preferences->setAccountOrder({idText(*newID), idText(a.id), idText(*newID)});
  auto again = *vault.account(*newID);
  again.issuer = "Nieuw";
  const auto newerID = m.save(again, true);
  ASSERT_TRUE(newerID);
  EXPECT_EQ(preferences->accountOrder(), (QStringList{idText(*newerID), idText(a.id), idText(*newerID)}));
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"Nieuw: B2", "A"}));
}

TEST_F(ModelTest, DeleteNeedsOwnerVerification) {
  preferences->setVerificationWindow(0);
  const auto a = store("Bank", "me");
  const auto b = store("Mail", "me", secretB);
  preferences->setAccountOrder({idText(a.id), idText(b.id)});
  AppModel& m = startedModel();
  ASSERT_TRUE(m.saveLabel(std::nullopt, "Werk", LabelColor::red()));
  m.setLabel(m.labels()[0].id, a.id);

  m.deleteAccount(a);
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("account.delete.reason", "Bank: me"));
  EXPECT_TRUE(vault.account(a.id));
  // A second sensitive action while the prompt is up is dropped.
  m.deleteAccount(b);
  EXPECT_EQ(m.notice(), "Wacht op verificatie");
  EXPECT_EQ(authenticator.prompts(), 1u);

  authenticate(true);
  EXPECT_FALSE(vault.account(a.id));
  EXPECT_TRUE(vault.account(b.id));
  EXPECT_FALSE(m.labelAssignments().contains(idText(a.id)));
  EXPECT_EQ(m.notice(), "Account verwijderd");
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"Mail: me"}));
  EXPECT_EQ(preferences->accountOrder(), (QStringList{idText(a.id), idText(b.id)}));  // order untouched

  m.deleteAccount(b);
  authenticate(false);
  EXPECT_EQ(m.notice(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(b.id));
}

// A keyring locked at start is not an empty vault: the model says it is
// locked (without an alert: the desktop asks to unlock it), writes nothing
// from the list it could not read, keeps the agent features waiting, and
// reads everything once the keyring changes.
TEST_F(ModelTest, ALockedKeyringAtStartIsNoEmptyVault) {
  const auto a = store("Bank", "me");
  const auto b = store("Mail", "me", secretB);
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  AppModel& m = startedModel();
  const QString locked = QString::fromUtf8(
      "De sleutelbos is vergrendeld. Ontgrendel hem, bijvoorbeeld in Wachtwoorden en sleutels of door opnieuw in "
      "te loggen, en probeer het opnieuw.");
  EXPECT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  EXPECT_EQ(m.accountsProblem(), locked);
  EXPECT_FALSE(m.errorMessage());
  EXPECT_TRUE(m.accounts().empty());
  EXPECT_EQ(keyring.unlockRequests, 1);
  EXPECT_FALSE(m.apiRunning());

  // Nothing is written from the list that could not be read.
  m.moveAccount(a.id, b.id);
  EXPECT_EQ(preferences->accountOrder(), std::nullopt);
  EXPECT_EQ(m.save(makeAccount("Shop", "me"), false), std::nullopt);

  // Asked for by the user, the alert says what happened and what to do, in
  // the interface language.
  m.setErrorMessage(std::nullopt);
  m.refresh();
  EXPECT_EQ(m.errorMessage(), locked);
  preferences->setLanguage("en");
  EXPECT_EQ(L10n::tr(*m.errorMessage()),
            "The keyring is locked. Unlock it, for example in Passwords and Keys or by logging in again, and try again.");
  m.setErrorMessage(std::nullopt);

  // Unlocked, by whoever: the accounts are read (nothing was added) and the
  // agents start.
  keychain->clearFaults();
  keyring.change();
  drainEvents();
  EXPECT_EQ(m.accountsState(), AppModel::AccountsState::loaded);
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"Bank: me", "Mail: me"}));
  EXPECT_TRUE(m.apiRunning());
  EXPECT_FALSE(m.errorMessage());
  EXPECT_EQ(keyring.unlockRequests, 1);

  // The unlock button asks again.
  m.unlockKeyring();
  EXPECT_EQ(keyring.unlockRequests, 2);

  // Locked again while shown: the list stays, but no move is written from it.
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  m.refresh();
  m.setErrorMessage(std::nullopt);
  EXPECT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  ASSERT_EQ(m.accounts().size(), 2u);
  m.moveAccount(a.id, b.id);
  EXPECT_EQ(preferences->accountOrder(), std::nullopt);
  keychain->clearFaults();
}

// A keyring unlocked while nobody told the model: the next change reads the
// vault, so what it writes and the list it shows are the vault's, not only the
// account it changed.
TEST_F(ModelTest, AChangeAfterAnUnreadStartShowsEveryStoredAccount) {
  const auto bank = store("Bank", "me");
  const auto mail = store("Mail", "me", secretB);
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  AppModel& m = startedModel();
  ASSERT_TRUE(m.accounts().empty());
  keychain->clearFaults();
  // An identity change without a manual order writes the order the user sees:
  // every stored account, the new id in the old one's place.
  auto renamed = *vault.account(mail.id);
  renamed.name = "you";
  const auto renamedID = m.save(renamed, true);
  ASSERT_TRUE(renamedID);
  EXPECT_EQ(preferences->accountOrder(), (QStringList{idText(bank.id), idText(*renamedID)}));
  EXPECT_EQ(m.accountsState(), AppModel::AccountsState::loaded);
  EXPECT_TRUE(m.apiRunning());

  ASSERT_TRUE(m.save(makeAccount("Shop", "me"), false));
  EXPECT_EQ(labelsOf(m.accounts()), (std::vector<std::string>{"Bank: me", "Mail: you", "Shop: me"}));

  // Stored by another program meanwhile: shown after the next change too.
  vault.add(makeAccount("Other", "me", "MZXW6YTBOI"));
  ASSERT_EQ(m.importAccounts({makeAccount("Import", "me", "MFRGGZDFMZTWQ2LK")}, std::nullopt), 1);
  EXPECT_EQ(m.accounts().size(), 5u);
}

// A backup of the list of a locked keyring would be the newest backup without
// the accounts: the automatic backup waits until the vault can be read.
TEST_F(ModelWithDatabaseTest, NoBackupIsMadeOfAListThatCouldNotBeRead) {
  store("Bank", "me");
  preferences->setCloudBackupPending(true);
  keychain->failOperation(InMemoryKeychain::Operation::copyMatching, "totp-account-metadata-v2",
                          vostrand::KeychainStatus::interactionNotAllowed);
  AppModel& m = startedModel();
  ASSERT_EQ(m.accountsState(), AppModel::AccountsState::locked);
  scheduler.advance(6);
  EXPECT_EQ(backups(), 0);
  EXPECT_TRUE(preferences->cloudBackupPending());

  keychain->clearFaults();
  scheduler.advance(60);
  EXPECT_EQ(backups(), 1);
  EXPECT_EQ(m.accounts().size(), 1u);
}

TEST_F(ModelTest, AgentAccessWithoutABrokerIsAnError) {
  const auto a = store("Bank", "me");
  AppModel& m = makeModel();  // never started: no broker
  preferences->setVerificationWindow(0);
  m.setAgentAccess(true, a);
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("agent-access.change.for", "Bank: me"));
  authenticate(true);
  EXPECT_EQ(m.errorMessage(), "De agentserver is niet actief. Start Pelmora opnieuw.");
  EXPECT_FALSE(vault.account(a.id)->agentAccess);
}

// ---------------------------------------------------------------------------
// Owner verification and session safety

TEST_F(ModelTest, VerificationWindowOfSixtySeconds) {
  preferences->setVerificationWindow(60);
  const auto a = store("", "A");
  const auto b = store("", "B", secretB);
  AppModel& m = startedModel();
  clock.setUptime(1000.0);
  m.setAgentAccess(true, a);
  authenticate(true);
  EXPECT_TRUE(vault.account(a.id)->agentAccess);
  EXPECT_EQ(m.notice(), "Agent-toegang ingeschakeld");
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 60);
  clock.setUptime(1059.2);
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 1);
  m.setAgentAccess(true, b);  // inside the window: no prompt
  EXPECT_EQ(authenticator.prompts(), 1u);
  EXPECT_TRUE(vault.account(b.id)->agentAccess);
  clock.setUptime(1060.0);
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);
  m.setAgentAccess(false, b);
  EXPECT_EQ(authenticator.prompts(), 2u);
}

TEST_F(ModelTest, WindowOfZeroAsksEveryTime) {
  preferences->setVerificationWindow(0);
  const auto a = store("", "A");
  AppModel& m = startedModel();
  int runs = 0;
  QObject::connect(&m, &AppModel::noticeChanged, [&] {
    if (m.notice() == "Agent-toegang ingeschakeld") ++runs;
  });
  m.setAgentAccess(true, a);
  authenticate(true);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);
  m.setAgentAccess(true, a);
  EXPECT_EQ(authenticator.waiting(), 1u);
  authenticate(true);
  EXPECT_EQ(runs, 2);
}

TEST_F(ModelTest, SessionEventsAndSettingChangesCloseTheWindow) {
  const auto a = store("", "A");
  AppModel& m = startedModel();
  auto openWindow = [&] {
    m.revokeSensitiveSession();
    m.setAgentAccess(true, a);
    authenticate(true);
    ASSERT_GT(m.sensitiveSessionRemainingSeconds(), 0);
  };

  // Sleep, lock or screen saver 10 seconds in.
  openWindow();
  scheduler.advance(10);
  session.interrupt();
  drainEvents();
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);

  // A new setting closes the window; an unknown one changes nothing.
  openWindow();
  m.setVerificationWindow(120);
  EXPECT_GT(m.sensitiveSessionRemainingSeconds(), 0);
  EXPECT_EQ(preferences->verificationWindow(), 300);
  m.setVerificationWindow(900);
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);
  EXPECT_EQ(preferences->verificationWindow(), 900);

  // Clicking away 2 seconds after a check closes it.
  openWindow();
  scheduler.advance(2);
  session.deactivate();
  drainEvents();
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);
}

TEST_F(ModelTest, FocusLossDuringThePromptOrTheGraceKeepsTheWindowUntilTheRecheck) {
  const auto a = store("", "A");
  AppModel& m = startedModel();
  m.setAgentAccess(true, a);
  session.deactivate();  // the prompt takes the focus
  drainEvents();
  session.active = true;
  authenticate(true);
  EXPECT_GT(m.sensitiveSessionRemainingSeconds(), 0);

  // Within the 0.5-second grace the window stays; the re-check closes it if the
  // application is still inactive then.
  scheduler.advance(0.2);
  session.deactivate();
  drainEvents();
  EXPECT_GT(m.sensitiveSessionRemainingSeconds(), 0);
  scheduler.advance(0.4);
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);

  // Active again at the re-check: the window stays.
  session.active = true;
  m.setAgentAccess(false, a);
  authenticate(true);
  scheduler.advance(1);
  EXPECT_GT(m.sensitiveSessionRemainingSeconds(), 0);
}

TEST_F(ModelTest, FocusLossAtTheEndOfTheGraceClosesTheWindowAtOnce) {
  const auto a = store("", "A");
  AppModel& m = startedModel();
  m.setAgentAccess(true, a);
  authenticate(true);
  // The re-check at the end of the grace finds the application active.
  scheduler.advance(0.5);
  EXPECT_GT(m.sensitiveSessionRemainingSeconds(), 0);
  // Losing the focus at that very moment is past the grace.
  session.deactivate();
  drainEvents();
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);
}

TEST_F(ModelTest, ARevocationDuringThePromptDiscardsItsAnswer) {
  const auto a = store("", "A");
  AppModel& m = startedModel();
  m.setAgentAccess(true, a);
  session.interrupt();  // the user switches away while the prompt is up
  drainEvents();
  QSignalSpy notices(&m, &AppModel::noticeChanged);
  authenticate(true);
  EXPECT_FALSE(vault.account(a.id)->agentAccess);
  EXPECT_EQ(notices.count(), 0);
  EXPECT_EQ(m.sensitiveSessionRemainingSeconds(), 0);
  // The next action asks again (no check is left running).
  m.setAgentAccess(true, a);
  EXPECT_EQ(authenticator.waiting(), 1u);
}

// ---------------------------------------------------------------------------
// Labels

TEST_F(ModelWithDatabaseTest, LabelRules) {
  AppModel& m = startedModel();
  EXPECT_TRUE(m.saveLabel(std::nullopt, "  Werk \n", LabelColor::red()));
  ASSERT_EQ(m.labels().size(), 1u);
  const UUID werk = m.labels()[0].id;
  EXPECT_EQ(m.labels()[0].name, "Werk");

  EXPECT_FALSE(m.saveLabel(std::nullopt, " \t", LabelColor::red()));
  EXPECT_EQ(m.errorMessage(), "Geef het label een naam.");
  EXPECT_FALSE(m.saveLabel(std::nullopt, "WERK", LabelColor::blue()));
  EXPECT_EQ(m.errorMessage(), "Dit label bestaat al.");
  EXPECT_EQ(m.labels().size(), 1u);
  EXPECT_TRUE(m.saveLabel(werk, "werk", *LabelColor::fromRawValue("#a1b2c3")));  // itself, other case
  EXPECT_EQ(m.labels()[0].name, "werk");
  EXPECT_EQ(m.labels()[0].color.rawValue(), "#A1B2C3");
  const UUID unknown = UUID::random();
  EXPECT_TRUE(m.saveLabel(unknown, "Prive", LabelColor::gold()));
  ASSERT_EQ(m.labels().size(), 2u);
  EXPECT_NE(m.labels()[1].id, unknown);

  const auto a = makeAccount("", "A");
  const auto b = makeAccount("", "B");
  const auto stored = preferences->keyLabelAssignments();
  m.setLabel(UUID::random(), a.id);  // a label that does not exist: nothing happens
  EXPECT_EQ(preferences->keyLabelAssignments(), stored);
  m.setLabel(werk, a.id);
  m.setLabel(werk, b.id);
  EXPECT_EQ(m.label(a)->name, "werk");
  m.deleteLabel(werk);
  EXPECT_FALSE(m.label(a));
  EXPECT_FALSE(m.label(b));
  EXPECT_TRUE(m.labelAssignments().empty());

  // Many changes within 5 seconds: one backup.
  scheduler.advance(5.5);
  EXPECT_EQ(backups(), 1);
  m.deleteLabel(UUID::random());  // still writes and requests a backup
  m.setLabel(std::nullopt, a.id);
  scheduler.advance(5.5);
  EXPECT_EQ(backups(), 2);

  // What was stored is what a new model reads.
  const auto labels = m.labels();
  model.reset();
  AppModel& reloaded = makeModel();
  EXPECT_EQ(reloaded.labels(), labels);
}

TEST_F(ModelTest, AnAssignmentToAGoneLabelShowsNoLabel) {
  const UUID gone = UUID::random();
  const auto a = makeAccount("", "A");
  preferences->setKeyLabelAssignments("{\"" + idText(a.id).toUtf8() + "\":\"" + idText(gone).toUtf8() + "\"}");
  AppModel& m = makeModel();
  EXPECT_EQ(m.labelAssignments().size(), 1u);
  EXPECT_FALSE(m.label(a));
}

// ---------------------------------------------------------------------------
// Copying, clipboard clearing and notices

TEST_F(ModelTest, CopiedCodesAreClearedOnlyWhileUnchanged) {
  const auto a = store("", "A");
  AppModel& m = startedModel();
  const std::string code = vostrand::TOTP::code(a, clock.now());

  // No setting: 30 seconds.
  m.copyCode(a);
  EXPECT_EQ(pasteboard->text, code);
  EXPECT_TRUE(pasteboard->secret);
  scheduler.advance(29.5);
  EXPECT_EQ(pasteboard->text, code);
  scheduler.advance(1);
  EXPECT_FALSE(pasteboard->text);

  // Another program's copy 5 seconds later stays.
  preferences->setClipboardTimeout(10);
  m.copyCode(a);
  scheduler.advance(5);
  pasteboard->otherProgramCopies("mijn tekst");
  scheduler.advance(10);
  EXPECT_EQ(pasteboard->text, "mijn tekst");

  // The same code twice, 4 seconds apart: cleared 10 seconds after the second.
  m.copy("123456", 10);
  scheduler.advance(4);
  m.copy("123456", 10);
  scheduler.advance(6.5);
  EXPECT_EQ(pasteboard->text, "123456");
  scheduler.advance(4);
  EXPECT_FALSE(pasteboard->text);

  // Never, and a delay too long to wait for.
  preferences->setClipboardTimeout(-1);
  m.copyCode(a);
  m.copy("geheim", 18'446'744'074);
  const auto pending = scheduler.pending();
  scheduler.advance(100000);
  EXPECT_EQ(pasteboard->text, "geheim");
  EXPECT_LE(scheduler.pending(), pending);
}

TEST_F(ModelTest, CopiedMarkAndNoticeTimers) {
  const auto a = store("", "A");
  const auto b = store("", "B", secretB);
  AppModel& m = startedModel();

  m.copyCode(a);
  scheduler.advance(1);
  m.copyCode(b);
  EXPECT_EQ(m.copiedAccountID(), b.id);
  scheduler.advance(1.5);  // A's timer leaves B alone
  EXPECT_EQ(m.copiedAccountID(), b.id);
  scheduler.advance(0.6);
  EXPECT_FALSE(m.copiedAccountID());

  m.copyCode(a);
  scheduler.advance(1);
  m.copyCode(a);
  scheduler.advance(1.1);  // 2 seconds after the first copy
  EXPECT_FALSE(m.copiedAccountID());

  m.showNotice("Account verwijderd");
  scheduler.advance(2);
  m.showNotice("Account verwijderd");
  scheduler.advance(1.1);  // 3 seconds after the first
  EXPECT_FALSE(m.notice());

  m.showNotice("Account verwijderd");
  scheduler.advance(2);
  m.showNotice("Account toegevoegd");
  scheduler.advance(2.5);
  EXPECT_EQ(m.notice(), "Account toegevoegd");
  scheduler.advance(0.6);
  EXPECT_FALSE(m.notice());

  // Notices are localised when shown; texts that are not keys pass unchanged.
  preferences->setLanguage("en");
  m.showNotice("Account verwijderd");
  EXPECT_EQ(m.notice(), "Account deleted");
  m.showNotice("al vertaald");
  EXPECT_EQ(m.notice(), "al vertaald");

  // A code that cannot be computed copies nothing.
  OTPAccount broken = a;
  broken.secret = "1";
  const auto count = pasteboard->count;
  m.copyCode(broken);
  EXPECT_EQ(pasteboard->count, count);
  EXPECT_EQ(m.errorMessage(), QString::fromUtf8(vostrand::TOTPError::description(vostrand::TOTPError::invalidSecret)));
}

// ---------------------------------------------------------------------------
// Start-up and the clock

TEST_F(ModelTest, StartRunsOnceAndTheClockTicks) {
  preferences->setCloudBackupPending(true);  // automatic backup is off: nothing is scheduled
  store("", "A");
  AppModel& m = startedModel();
  EXPECT_TRUE(m.apiRunning());
  EXPECT_EQ(m.agentServerFingerprint().size(), 40);
  EXPECT_EQ(m.accounts().size(), 1u);
  const auto pending = scheduler.pending();
  EXPECT_EQ(pending, 1u);  // the clock alone

  QSignalSpy accounts(&m, &AppModel::accountsChanged);
  m.start();
  EXPECT_EQ(scheduler.pending(), pending);
  EXPECT_EQ(accounts.count(), 0);
  EXPECT_EQ(m.agentServerFingerprint().size(), 40);

  const auto challenge = parseResponse(roundTrip(port, requestText(port, "GET", "/v1/challenge")));
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->status, 200);

  QSignalSpy now(&m, &AppModel::nowChanged);
  QSignalSpy agents(&m, &AppModel::brokerAgentsChanged);
  const auto before = m.now();
  scheduler.advance(3);
  EXPECT_EQ(now.count(), 3);
  EXPECT_EQ(agents.count(), 3);  // republished at every tick
  EXPECT_DOUBLE_EQ(m.now().secondsSince1970, before.secondsSince1970 + 3);
  EXPECT_FALSE(m.cloudBusy());

  // A model that is gone leaves its ticks with nothing to do.
  model.reset();
  scheduler.advance(2);
}

TEST_F(ModelTest, CloudSettingsAtStartUp) {
  // A stored connection that is no text counts as none; the rest is read.
  keychain->setItem(vostrand::bundleIdentifier, "cloud-postgres-connection-v1", vostrand::Bytes{0xC3, 0x28});
  const std::string recoveryKey(64, 'a');
  keychain->setItem(vostrand::bundleIdentifier, "cloud-backup-recovery-key-v1", vostrand::byteView(recoveryKey));
  keychain->setItem(vostrand::bundleIdentifier, "cloud-postgres-pending-v1",
                    vostrand::byteView("postgresql://me:pw@db.example/app"));
  AppModel& m = startedModel();
  EXPECT_FALSE(m.cloudMessage());
  EXPECT_FALSE(m.cloudConnectionName());
  EXPECT_FALSE(m.cloudBusy());  // nothing to list
  EXPECT_TRUE(m.cloudHasRecoveryKey());
  EXPECT_EQ(m.cloudPendingConnectionName(), "db.example / app");

  // One that no longer parses (edited by hand) fails the load: the rest is not
  // read and nothing is listed. A pending one that does not parse is ignored.
  model.reset();
  keychain->setItem(vostrand::bundleIdentifier, "cloud-postgres-connection-v1",
                    vostrand::byteView("postgresql://me@db.example/app"));
  AppModel& edited = startedModel();
  EXPECT_EQ(edited.cloudMessage(), "Cloudbackupinstellingen kunnen niet uit Keychain worden gelezen.");
  EXPECT_FALSE(edited.cloudConnectionName());
  EXPECT_FALSE(edited.cloudBusy());
  EXPECT_FALSE(edited.cloudHasRecoveryKey());
  EXPECT_FALSE(edited.cloudPendingConnectionName());

  model.reset();
  keychain->removeItem(vostrand::bundleIdentifier, "cloud-postgres-connection-v1");
  keychain->setItem(vostrand::bundleIdentifier, "cloud-postgres-pending-v1", vostrand::byteView("kapot"));
  AppModel& ignored = startedModel();
  EXPECT_FALSE(ignored.cloudMessage());
  EXPECT_TRUE(ignored.cloudHasRecoveryKey());
  EXPECT_FALSE(ignored.cloudPendingConnectionName());

  // A keychain that cannot be read is reported.
  model.reset();
  keychain->failOperation(std::nullopt, "cloud-backup-recovery-key-v1",
                          vostrand::KeychainStatus::interactionNotAllowed);
  AppModel& failed = startedModel();
  EXPECT_EQ(failed.cloudMessage(), "Cloudbackupinstellingen kunnen niet uit Keychain worden gelezen.");
  EXPECT_FALSE(failed.cloudPendingConnectionName());
  keychain->clearFaults();
}

TEST_F(ModelTest, APortInUseLeavesTheAgentFeaturesOff) {
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  const auto a = store("", "A");
  AppModel& m = startedModel();
  EXPECT_EQ(m.errorMessage(),
            "De agentserver kan niet starten: zijn poort is al in gebruik, misschien door een tweede Pelmora. Sluit dat "
            "programma en start Pelmora opnieuw.");
  EXPECT_FALSE(m.apiRunning());
  EXPECT_TRUE(m.agentServerFingerprint().isEmpty());
  EXPECT_TRUE(m.brokerAgents().empty());
  EXPECT_TRUE(m.pendingPairings().empty());
  EXPECT_TRUE(m.auditEvents().empty());
  const auto before = m.now();
  scheduler.advance(1);
  EXPECT_GT(m.now(), before);  // codes keep counting

  m.setErrorMessage(std::nullopt);
  m.revokeAgent(UUID::random());
  authenticate(true);
  EXPECT_EQ(m.errorMessage(), "De agentserver is niet actief. Start Pelmora opnieuw.");
  m.setAgentAccess(true, a);  // inside the window now
  EXPECT_FALSE(vault.account(a.id)->agentAccess);
  ::close(blocker);
}

// ---------------------------------------------------------------------------
// Agent approvals, with real connection threads waiting in the callback

class ApprovalTest : public ModelTest {
 protected:
  using Reply = AgentReply;

  void SetUp() override {
    ModelTest::SetUp();
    vault.add(account);
  }

  // Pairs an agent through the API and the model, and gives it a confirm grant.
  TestAgent pair(const std::string& name) {
    TestAgent agent;
    const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
    const auto answer = parseResponse(
        roundTrip(port, requestText(port, "POST", "/v1/pair", TestAgent::text(agent.pairing(name, now)))));
    EXPECT_TRUE(answer && answer->status == 202);
    scheduler.advance(1);  // the tick shows the pending pairing
    for (const auto& pending : model->pendingPairings()) {
      if (pending.request.agentID == agent.id) {
        model->decidePairing(pending.id, true);
        if (authenticator.waiting() > 0) authenticate(true);
      }
    }
    model->setGrant(GrantMode::confirm, agent.id, account.id, std::nullopt);
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    return agent;
  }

  UUID sessionID() {
    const auto answer = parseResponse(roundTrip(port, requestText(port, "GET", "/v1/challenge")));
    return *UUID::parse(nlohmann::json::parse(answer->body).at("session_id").get<std::string>());
  }

  // A code request on its own thread; it waits there for the user's answer.
  std::future<Reply> requestCode(const TestAgent& agent, const std::string& purpose) {
    return requestCodeOnItsOwnThread(port,
                                     TestAgent::text(agent.request("otp", account.id, sessionUUID, now(), purpose)));
  }

  std::int64_t now() const { return static_cast<std::int64_t>(clock.now().secondsSince1970); }

  // Waits until the model has taken in `count` more requests from the server.
  void waitForHandOffs(PostCounter& counter, int count) {
    ASSERT_TRUE(waitUntil([&] { return counter.delivered >= count; }));
  }

  static bool finished(std::future<Reply>& reply) {
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  OTPAccount account = makeAccount("Bank", "me", secretA, true);
  UUID sessionUUID;
};

TEST_F(ApprovalTest, RequestsAreShownOneAtATimeInArrivalOrder) {
  startedModel();
  const TestAgent first = pair("Eerste agent");
  const TestAgent second = pair("Tweede %1 %@ agent");
  sessionUUID = sessionID();

  PostCounter counter;
  auto r1 = requestCode(first, "een");
  waitForHandOffs(counter, 1);
  ASSERT_TRUE(waitUntil([&] { return model->activeApproval().has_value(); }));
  EXPECT_EQ(model->activeApproval()->purpose, "een");
  auto r2 = requestCode(second, "twee");
  waitForHandOffs(counter, 3);  // the hand-off and the first notification
  auto r3 = requestCode(first, "drie");
  waitForHandOffs(counter, 4);

  const auto& shown = *model->activeApproval();
  EXPECT_EQ(shown.agentName, "Eerste agent");
  EXPECT_EQ(shown.agentFingerprint, first.fingerprint());
  EXPECT_EQ(shown.accountLabel, "Bank: me");
  EXPECT_EQ(shown.accountID, account.id);
  ASSERT_EQ(notifications.posted.size(), 1u);  // only the request on screen has one
  EXPECT_EQ(notifications.posted[0].id, shown.id);
  EXPECT_EQ(notifications.posted[0].question,
            L10n::tr("approval.agent.question", "Eerste agent", "Bank: me"));
  EXPECT_EQ(presenter.reveals, 1);  // the application is active: the window comes forward

  model->answerActiveApproval(true);
  const Reply one = r1.get();
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body.value("otp", ""), vostrand::TOTP::code(account, clock.now()));
  EXPECT_EQ(notifications.dismissed.size(), 1u);

  drainEvents();
  ASSERT_TRUE(model->activeApproval());
  EXPECT_EQ(model->activeApproval()->purpose, "twee");
  EXPECT_EQ(model->activeApproval()->agentName, "Tweede %1 %@ agent");
  ASSERT_EQ(notifications.posted.size(), 2u);
  EXPECT_EQ(notifications.posted[1].question,
            L10n::tr("approval.agent.question", "Tweede %1 %@ agent", "Bank: me"));
  EXPECT_TRUE(notifications.posted[1].question.contains("Tweede %1 %@ agent"));
  // The notification's deny action answers it.
  ASSERT_TRUE(notifications.decideApproval);
  notifications.decideApproval(model->activeApproval()->id, false);
  const Reply two = r2.get();
  EXPECT_EQ(two.status, 403);
  EXPECT_EQ(two.body.value("error", ""), "approval_denied");

  drainEvents();
  ASSERT_TRUE(model->activeApproval());
  EXPECT_EQ(model->activeApproval()->purpose, "drie");
  // An answer for a request that is not on screen changes nothing.
  model->decideApproval(UUID::random(), true);
  EXPECT_FALSE(finished(r3));
  // Clicking the notification reveals the window only for the request on screen.
  const int reveals = presenter.reveals;
  notifications.openApproval(UUID::random());
  EXPECT_EQ(presenter.reveals, reveals);
  notifications.openApproval(model->activeApproval()->id);
  EXPECT_EQ(presenter.reveals, reveals + 1);
  model->answerActiveApproval(true);
  EXPECT_EQ(r3.get().status, 200);
  drainEvents();
  EXPECT_FALSE(model->activeApproval());
}

TEST_F(ApprovalTest, UnansweredRequestsExpireAndLateAnswersAreIgnored) {
  approvalTimeout = std::chrono::milliseconds(2000);
  startedModel();
  const TestAgent agent = pair("Agent");
  sessionUUID = sessionID();

  PostCounter counter;
  auto r1 = requestCode(agent, "een");
  waitForHandOffs(counter, 1);
  ASSERT_TRUE(model->activeApproval());
  const UUID firstID = model->activeApproval()->id;
  // The second request comes a second later, so that it is still waiting when
  // the first one runs out.
  QElapsedTimer pause;
  pause.start();
  waitUntil([&] { return pause.elapsed() >= 1000; });
  auto r2 = requestCode(agent, "twee");
  waitForHandOffs(counter, 3);

  // The first request's time runs out: the agent is denied, the next one shows.
  ASSERT_TRUE(waitUntil([&] { return model->activeApproval() && model->activeApproval()->id != firstID; }));
  EXPECT_EQ(model->activeApproval()->purpose, "twee");
  EXPECT_EQ(notifications.dismissed, (std::vector<UUID>{firstID}));
  const Reply one = r1.get();
  EXPECT_EQ(one.status, 403);
  EXPECT_EQ(one.body.value("error", ""), "approval_denied");

  // The user answers the expired one after all: ignored.
  model->decideApproval(firstID, true);
  EXPECT_TRUE(model->activeApproval());
  EXPECT_EQ(r2.get().status, 403);
  ASSERT_TRUE(waitUntil([&] { return !model->activeApproval(); }));
  EXPECT_EQ(notifications.dismissed.size(), 2u);
}

TEST_F(ApprovalTest, UndeliveredNotificationBringsTheWindowForwardInTheBackground) {
  startedModel();
  const TestAgent agent = pair("Agent   met    ruimte");
  sessionUUID = sessionID();
  session.active = false;

  PostCounter counter;
  auto reply = requestCode(agent, "een");
  waitForHandOffs(counter, 2);
  ASSERT_EQ(notifications.posted.size(), 1u);
  EXPECT_EQ(presenter.reveals, 0);  // in the background: not at once
  EXPECT_EQ(model->activeApproval()->agentName, "Agent   met    ruimte");  // raw in the request
  EXPECT_EQ(notifications.posted[0].question, L10n::tr("approval.agent.question", "Agent met ruimte", "Bank: me"));
  EXPECT_TRUE(notifications.posted[0].isCurrent());
  notifications.posted[0].completion(false);
  EXPECT_EQ(presenter.reveals, 1);
  model->answerActiveApproval(false);
  EXPECT_FALSE(notifications.posted[0].isCurrent());
  EXPECT_EQ(reply.get().status, 403);
}

TEST_F(ApprovalTest, AModelThatGoesAwayDeniesWaitingRequestsAtOnce) {
  approvalTimeout = std::chrono::seconds(60);
  startedModel();
  const TestAgent agent = pair("Agent");
  sessionUUID = sessionID();
  PostCounter counter;
  auto reply = requestCode(agent, "een");
  waitForHandOffs(counter, 1);
  ASSERT_TRUE(model->activeApproval());
  model.reset();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(reply.get().body.value("error", ""), "approval_denied");
}

TEST_F(ApprovalTest, SwitchingAgentAccessOffRemovesTheGrants) {
  startedModel();
  const TestAgent agent = pair("Agent");
  scheduler.advance(1);
  ASSERT_EQ(model->brokerAgents().size(), 1u);
  EXPECT_EQ(model->brokerAgents()[0].grants.size(), 1u);
  model->setAgentAccess(false, account);  // inside the window opened by the pairing
  EXPECT_EQ(model->notice(), "Agent-toegang uitgeschakeld");
  scheduler.advance(1);
  EXPECT_TRUE(model->brokerAgents()[0].grants.empty());
  EXPECT_FALSE(vault.account(account.id)->agentAccess);
}

// A pairing approved once its request has expired: the alert says so in the
// user's words, not with the broker's case name.
TEST_F(ApprovalTest, AnExpiredPairingRequestReadsAsASentence) {
  startedModel();
  TestAgent agent;
  const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
  const auto answer = parseResponse(
      roundTrip(port, requestText(port, "POST", "/v1/pair", TestAgent::text(agent.pairing("Laat", now)))));
  ASSERT_TRUE(answer && answer->status == 202);
  scheduler.advance(1);
  ASSERT_EQ(model->pendingPairings().size(), 1u);
  const UUID pairing = model->pendingPairings().front().id;
  scheduler.advance(125);

  model->decidePairing(pairing, true);
  if (authenticator.waiting() > 0) authenticate(true);
  ASSERT_TRUE(model->errorMessage());
  EXPECT_EQ(*model->errorMessage(), "Dit koppelverzoek is verlopen. Laat de agent opnieuw om koppeling vragen.");
  preferences->setLanguage("en");
  EXPECT_EQ(L10n::tr(*model->errorMessage()), "This pairing request has expired. Have the agent ask to pair again.");
  EXPECT_TRUE(model->brokerAgents().empty());
}

}  // namespace
}  // namespace pelmora::testing
