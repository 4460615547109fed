// The cloud-backup section of the settings in the main window, as a person uses
// it, over a model whose backup database is the test services' PostgreSQL (a
// database per test): connecting an existing database, the connected view and
// its list, restoring through the sheet, a remembered connection, and the
// new-project form against a local stand-in for Supabase's management API.
// Owner verification is asked for every sensitive action (a window of 0) and
// answered by the test.
#include <QDesktopServices>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/CloudBackup/CloudConnectedView.h"
#include "PelmoraApp/CloudBackup/CloudNewProjectForm.h"
#include "PelmoraApp/CloudBackup/CloudSetupViews.h"
#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"
#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "PelmoraApp/CloudBackup/RestoreBackupSheet.h"
#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Settings/SettingsTestSupport.h"
#include "PelmoraApp/Shell/HeadingRow.h"
#include "Support/FakeHTTPServer.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"

namespace pelmora::settingstest {

// Takes the addresses the page asks the desktop to open.
class CloudUrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

namespace {

using pelmora::testing::PostgresTestDatabase;
using pelmora::testing::PostgresTestServer;
using pelmora::testing::waitUntil;
using vostrand::OTPAccount;
using View = CloudBackupPage::View;

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr char kDatabaseFailure[] = "Databaseverbinding mislukt. Controleer adres, wachtwoord, TLS en tabelrechten.";

// Types as a person does, into the field that has the focus.
void type(QLineEdit* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(field, text);
  drainEvents();
}

void clear(QLineEdit* field) {
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  drainEvents();
}

// Holds the backup table locked from a session of the test's own, so that the
// model's next database operation waits (and the model stays busy) until the
// lock is released.
class TableLock {
 public:
  explicit TableLock(const PostgresTestDatabase& database) : client_(database.connect()) {
    client_.execute("BEGIN");
    client_.execute("LOCK TABLE pelmora.backups IN ACCESS EXCLUSIVE MODE");
  }
  ~TableLock() { release(); }
  void release() {
    if (held_) client_.execute("COMMIT");
    held_ = false;
  }

 private:
  PostgresClient client_;
  bool held_ = true;
};

// A field masked and marked for input methods as sensitive.
void expectMasked(const QLineEdit* field) {
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(field->inputMethodHints() & Qt::ImhSensitiveData);
  EXPECT_TRUE(field->inputMethodHints() & Qt::ImhHiddenText);
}

class CloudPageTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (IsSkipped()) return;
    Preferences::standard().setVerificationWindow(0);
    server = PostgresTestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << PostgresTestServer::missingMessage;
    database.emplace(*server, false);
    connection = database->plainConnectionString();
  }

  void TearDown() override {
    SettingsTest::TearDown();
    Preferences::standard().removeObject(QString::fromLatin1(PreferenceKey::verificationWindow));
  }

  QString displayName() const { return qs("localhost / " + database->name()); }

  // The cloud section of the settings, made anew.
  CloudBackupPage* openCloud() {
    SettingsPage& settingsPage = settings();
    settingsPage.navigate(SettingsSection::overview);
    settingsPage.navigate(SettingsSection::cloudBackup);
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    return sectionPage<CloudBackupPage>();
  }

  CloudBackupPage* page() { return sectionPage<CloudBackupPage>(); }

  template <typename View>
  View* shown() {
    CloudBackupPage* cloud = page();
    if (!cloud) return nullptr;
    if (auto* setup = qobject_cast<CloudSetupPage*>(cloud->currentView())) return qobject_cast<View*>(setup->form());
    return qobject_cast<View*>(cloud->currentView());
  }

  // Lets the model's database work finish and reach the window.
  void settle() {
    drainEvents();
    EXPECT_TRUE(waitUntil([&] { return !model->cloudBusy(); }));
    drainEvents();
  }

  void verify(bool success) {
    ASSERT_EQ(authenticator.waiting(), 1u) << "an owner verification is asked";
    authenticator.answer(success);
    drainEvents();
  }

  // Connects the model to the test's database without the page.
  void connectModel() {
    model->connectCloud(qs(connection));
    verify(true);
    settle();
    ASSERT_EQ(model->cloudConnectionName(), displayName()) << model->cloudMessage().value_or("").toStdString();
  }

  QString message() {
    CloudBackupPage* cloud = page();
    return cloud && cloud->messageText()->parentWidget()->isVisible() ? cloud->messageText()->text() : QString();
  }

  void shoot(const std::string& name) { save(screenshot(window.get()), name); }

  std::optional<PostgresTestServer> server;
  std::optional<PostgresTestDatabase> database;
  std::string connection;
};

// ---------------------------------------------------------------------------
// Setting up a database

TEST_F(CloudPageTest, TheExistingDatabaseFormConnectsAndTheNewRevisionClosesIt) {
  CloudBackupPage* cloud = openCloud();
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(cloud->titleText()->text(), "Cloudbackup.");
  auto* choice = shown<CloudDatabaseChoice>();
  ASSERT_NE(choice, nullptr);
  EXPECT_FALSE(choice->pendingBlock()->isVisible()) << "nothing is being made";
  shoot("cloud-choice-light.png");

  click(choice->existingChoice());
  auto* form = shown<CloudExistingDatabaseForm>();
  ASSERT_NE(form, nullptr);
  expectMasked(form->connectionField());
  EXPECT_EQ(form->connectionField()->placeholderText(), "postgresql://gebruiker:wachtwoord@host:5432/postgres");

  // Blank is not enough: spaces, tabs and line breaks alone keep the button off.
  EXPECT_FALSE(form->connectButton()->isEnabled());
  type(form->connectionField(), "  \t ");
  EXPECT_FALSE(form->connectButton()->isEnabled());
  cloud->setConnectionURL(" \n\r\n ");
  EXPECT_FALSE(form->connectButton()->isEnabled());
  clear(form->connectionField());

  // A wrong password: the form stays with what was typed, the model says why.
  const QString wrong = qs(database->connectionString("?sslmode=disable", std::nullopt, "wrong"));
  type(form->connectionField(), wrong);
  ASSERT_TRUE(form->connectButton()->isEnabled());
  click(form->connectButton());
  verify(true);
  settle();
  EXPECT_EQ(cloud->view(), View::existingDatabase);
  EXPECT_EQ(shown<CloudExistingDatabaseForm>(), form);
  EXPECT_EQ(form->connectionField()->text(), wrong);
  EXPECT_EQ(message(), kDatabaseFailure);
  shoot("cloud-existing-failed-light.png");

  // Spaces around the string are passed on: the model trims.
  clear(form->connectionField());
  type(form->connectionField(), "  " + qs(connection) + " ");
  EXPECT_EQ(cloud->connectionURL(), "  " + qs(connection) + " ");
  click(form->connectButton());
  verify(true);
  settle();
  ASSERT_EQ(model->cloudConnectionName(), displayName());
  EXPECT_EQ(cloud->view(), View::connected);
  EXPECT_FALSE(cloud->setup());
  EXPECT_TRUE(cloud->connectionURL().isEmpty()) << "the typed string goes with the form";
  EXPECT_EQ(message(), "Verbonden · backuptabel is klaar");

  // Another connection opens an empty form whose back button returns here.
  auto* connected = shown<CloudConnectedView>();
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->connectionName()->text(), displayName());
  click(connected->otherConnectionButton());
  form = shown<CloudExistingDatabaseForm>();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->connectionField()->text().isEmpty());

  // While the model works the button waits; the way back does not.
  type(form->connectionField(), qs(connection));
  {
    TableLock lock(*database);
    click(form->connectButton());
    verify(true);
    ASSERT_TRUE(model->cloudBusy());
    EXPECT_FALSE(form->connectButton()->isEnabled());
    LiveButton* back = qobject_cast<CloudSetupPage*>(cloud->currentView())->backButton();
    EXPECT_TRUE(back->isEnabled());
    click(back);
    EXPECT_EQ(cloud->view(), View::connected);
    EXPECT_TRUE(shown<CloudConnectedView>()->activityIndicator()->isVisible());
  }
  settle();
  EXPECT_EQ(cloud->view(), View::connected);

  // Each showing of the page asks for the list again.
  cloud = openCloud();
  EXPECT_EQ(cloud->view(), View::connected);
  EXPECT_EQ(model->cloudMessage(), "Backups bijgewerkt");
}

TEST_F(CloudPageTest, LeavingTheSectionForgetsTheFormsAndTheRevisionResetsOnlyWhatItShould) {
  CloudBackupPage* cloud = openCloud();
  click(shown<CloudDatabaseChoice>()->newProjectChoice());
  auto* form = shown<CloudNewProjectForm>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->projectNameField()->text(), "Pelmora backup");
  type(form->tokenField(), "sbp_secret");
  type(form->passwordField(), "correct horse battery");
  clear(form->projectNameField());
  type(form->projectNameField(), "Mijn project");
  cloud->setConnectionURL(qs(connection));

  // The connection string is shared with the existing-database form.
  click(qobject_cast<CloudSetupPage*>(cloud->currentView())->backButton());
  click(shown<CloudDatabaseChoice>()->existingChoice());
  EXPECT_EQ(shown<CloudExistingDatabaseForm>()->connectionField()->text(), qs(connection));
  EXPECT_TRUE(shown<CloudExistingDatabaseForm>()->connectButton()->isEnabled());

  // A successful connection from elsewhere: setup, string, password and token go;
  // the rest of the form stays until the page is made anew.
  model->connectCloud(qs(connection));
  verify(true);
  settle();
  EXPECT_EQ(cloud->view(), View::connected);
  EXPECT_TRUE(cloud->connectionURL().isEmpty());
  EXPECT_TRUE(cloud->managementToken().isEmpty());
  EXPECT_TRUE(cloud->databasePassword().isEmpty());
  EXPECT_EQ(cloud->projectName(), "Mijn project");

  // Away and back: everything from the start.
  cloud = openCloud();
  model->disconnectCloud();
  verify(true);
  drainEvents();
  EXPECT_EQ(cloud->view(), View::chooseDatabase);
  click(shown<CloudDatabaseChoice>()->newProjectChoice());
  form = shown<CloudNewProjectForm>();
  EXPECT_TRUE(form->tokenField()->text().isEmpty());
  EXPECT_TRUE(form->passwordField()->text().isEmpty());
  EXPECT_EQ(form->projectNameField()->text(), "Pelmora backup");
  EXPECT_EQ(cloud->region(), "emea");
}

TEST_F(CloudPageTest, APendingConnectionIsOfferedUntilItConnects) {
  showWindow();
  model->rememberPendingCloudConnection(qs(connection));
  CloudBackupPage* cloud = openCloud();
  auto* choice = shown<CloudDatabaseChoice>();
  ASSERT_NE(choice, nullptr);
  ASSERT_TRUE(choice->pendingBlock()->isVisible());
  EXPECT_EQ(choice->pendingName()->text(), displayName());
  shoot("cloud-choice-pending-light.png");

  // Copying asks for the owner first.
  click(choice->copyPendingButton());
  verify(true);
  EXPECT_EQ(pasteboard->string(), connection);

  click(choice->connectPendingButton());
  verify(true);
  settle();
  EXPECT_EQ(cloud->view(), View::connected);
  EXPECT_FALSE(model->cloudPendingConnectionName()) << "a connected one is forgotten";

  // One remembered while connected shows only after a disconnect.
  model->rememberPendingCloudConnection(qs(database->connectionString("?sslmode=disable", std::nullopt, "other")));
  drainEvents();
  EXPECT_EQ(cloud->view(), View::connected);
  auto* connected = shown<CloudConnectedView>();
  click(connected->disconnectButton());
  verify(false);
  EXPECT_EQ(cloud->view(), View::connected) << "a refused verification changes nothing";
  click(shown<CloudConnectedView>()->disconnectButton());
  verify(true);
  EXPECT_EQ(cloud->view(), View::chooseDatabase);
  EXPECT_TRUE(shown<CloudDatabaseChoice>()->pendingBlock()->isVisible());
}

// ---------------------------------------------------------------------------
// The connected view and the restore sheet

TEST_F(CloudPageTest, TheConnectedViewFollowsTheModelAndRestoresThroughTheSheet) {
  const OTPAccount bank = store("Bank", "me@example.com");
  showWindow();
  connectModel();
  CloudBackupPage* cloud = openCloud();
  auto* view = shown<CloudConnectedView>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->showsHealthy());
  EXPECT_TRUE(view->emptyText()->isVisible());
  EXPECT_EQ(view->countText()->text(), "0 zichtbaar");
  EXPECT_FALSE(view->recoveryKeyBlock()->isVisible()) << "no key before the first backup";
  EXPECT_FALSE(view->activityIndicator()->isVisible());

  // A backup by hand: while it runs the two list actions wait, and a refusal
  // of automatic backups leaves the switch off.
  {
    TableLock lock(*database);
    click(view->backUpButton());
    verify(true);
    ASSERT_TRUE(model->cloudBusy());
    EXPECT_TRUE(view->activityIndicator()->isVisible());
    EXPECT_FALSE(view->backUpButton()->isEnabled());
    EXPECT_FALSE(view->refreshButton()->isEnabled());
    EXPECT_TRUE(view->disconnectButton()->isEnabled());
    EXPECT_TRUE(view->otherConnectionButton()->isEnabled());
    EXPECT_TRUE(view->autoBackupSwitch()->isEnabled());
  }
  settle();
  ASSERT_EQ(view->rows().size(), 1);
  EXPECT_FALSE(view->emptyText()->isVisible());
  EXPECT_EQ(view->countText()->text(), "1 zichtbaar");
  EXPECT_TRUE(view->recoveryKeyBlock()->isVisible());
  EXPECT_EQ(view->rows().at(0)->dateText(), L10n::dateTime(model->cloudBackups().at(0).createdAt));

  click(view->autoBackupSwitch());
  verify(false);
  EXPECT_FALSE(model->cloudAutoBackupEnabled());
  EXPECT_FALSE(view->autoBackupSwitch()->isOn());
  shoot("cloud-connected-light.png");
  Preferences::standard().setAppearance(QStringLiteral("dark"));
  drainEvents();
  shoot("cloud-connected-dark.png");
  Preferences::standard().setAppearance(QStringLiteral("light"));

  // A second backup runs; a row can be opened meanwhile.
  {
    TableLock lock(*database);
    click(view->backUpButton());
    verify(true);
    ASSERT_TRUE(model->cloudBusy());
    click(view->rows().at(0));
    ASSERT_NE(cloud->restoreSheet(), nullptr);
    EXPECT_TRUE(cloud->restoreSheet()->isVisible());
    click(cloud->restoreSheet()->cancelButton());
    EXPECT_FALSE(cloud->restoreCandidate());
  }
  settle();
  ASSERT_EQ(view->rows().size(), 2);

  // The key on this computer is enough; cancelling asks the model nothing.
  vault.deleteAccount(bank.id);
  model->refresh();
  ASSERT_TRUE(model->accounts().empty());
  const RemoteBackup oldest = view->rows().at(1)->backup();
  click(view->rows().at(1));
  RestoreBackupSheet* sheet = cloud->restoreSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->backup(), oldest);
  EXPECT_EQ(sheet->dateText()->text(), L10n::dateTime(oldest.createdAt));
  EXPECT_EQ(sheet->hintText()->text(), "Gebruik de sleutel op deze computer, of voer een andere herstelsleutel in.");
  expectMasked(sheet->keyField());
  EXPECT_TRUE(sheet->restoreButton()->isEnabled());
  type(sheet->keyField(), "abc");
  shoot("cloud-restore-sheet-light.png");
  QTest::keyClick(sheet->keyField(), Qt::Key_Return);
  drainEvents();
  EXPECT_TRUE(sheet->isVisible()) << "Return does nothing";
  click(sheet->cancelButton());
  EXPECT_FALSE(cloud->restoreCandidate());
  EXPECT_EQ(authenticator.prompts(), 4u);
  EXPECT_FALSE(model->cloudBusy());

  // Opened again: an empty field; restoring closes the sheet at once.
  click(view->rows().at(1));
  sheet = cloud->restoreSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->keyField()->text().isEmpty());
  click(sheet->restoreButton());
  EXPECT_FALSE(cloud->restoreCandidate());
  EXPECT_TRUE(cloud->restoreSheet() == nullptr || !cloud->restoreSheet()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return authenticator.waiting() == 1; }));
  verify(true);
  settle();
  ASSERT_EQ(model->accounts().size(), 1u);
  EXPECT_EQ(model->accounts().at(0).issuer, "Bank");
  EXPECT_FALSE(message().isEmpty());

  // Forgetting the connection leads to the database choice.
  click(shown<CloudConnectedView>()->disconnectButton());
  verify(true);
  EXPECT_EQ(cloud->view(), View::chooseDatabase);
}

// "Kopieer ↗" shows its notice in the window's corner: however long the list
// above and wherever the page was scrolled to (the key's row just in view at
// the bottom, the top, the end), the warning under the key is left clear of it.
TEST_F(CloudPageTest, TheCopiedKeyNoticeLeavesTheKeyWarningReadable) {
  store("Bank", "me@example.com");
  showWindow();
  connectModel();
  openCloud();
  auto* view = shown<CloudConnectedView>();
  ASSERT_NE(view, nullptr);
  QScrollArea* scroll = settings().scrollArea();
  QScrollBar* bar = scroll->verticalScrollBar();
  LiveText* warning = nullptr;
  for (int backups = 1; backups <= 6; ++backups) {
    SCOPED_TRACE(backups);
    click(view->backUpButton());
    verify(true);
    settle();
    ASSERT_EQ(view->rows().size(), backups);
    for (QWidget* child : view->recoveryKeyBlock()->findChildren<QWidget*>()) {
      auto* text = dynamic_cast<LiveText*>(child);
      if (text && text->text().startsWith(QStringLiteral("Bewaar deze apart"))) warning = text;
    }
    ASSERT_NE(warning, nullptr);
    // The key's row with its bottom at the bottom of the page's view, if the page scrolls that far.
    QWidget* keyRow = view->copyKeyButton()->parentWidget();
    const int keyRowInView = keyRow->mapTo(scroll->widget(), QPoint(0, keyRow->height())).y() -
                             scroll->viewport()->height();
    for (const int position : {keyRowInView, 0, bar->maximum()}) {
      bar->setValue(position);
      drainEvents();
      if (!view->copyKeyButton()->visibleRegion().boundingRect().contains(view->copyKeyButton()->rect().center())) {
        continue;
      }
      click(view->copyKeyButton());
      verify(true);
      NoticeOverlay* notice = root().notice();
      ASSERT_TRUE(notice->isVisible());
      const QRect noticeShown(notice->mapTo(window.get(), QPoint(0, 0)), notice->size());
      const QRect warningShown(warning->mapTo(window.get(), QPoint(0, 0)), warning->size());
      EXPECT_FALSE(noticeShown.intersects(warningShown))
          << "scrolled to " << position << ": notice " << noticeShown.y() << ".." << noticeShown.bottom()
          << ", warning " << warningShown.y() << ".." << warningShown.bottom();
      EXPECT_TRUE(scroll->viewport()->rect().contains(
          QRect(warning->mapTo(scroll->viewport(), QPoint(0, 0)), warning->size())))
          << "the warning is in view";
      if (backups == 4 && position == keyRowInView) shoot("cloud-key-copied-notice.png");
      scheduler.advance(3.1);
    }
  }
}

TEST_F(CloudPageTest, WithoutAStoredKeyTheSheetWantsOneAndTheModelJudgesIt) {
  // A backup made on another computer, with a key this one has never seen.
  const std::string key = vostrand::CloudBackupCrypto::newRecoveryKey();
  const OTPAccount mail = windowtest::makeAccount("Mail", "me");
  const vostrand::BackupSnapshot snapshot({mail}, {}, {}, {mail.id}, vostrand::Date{1'700'000'000});
  showWindow();
  connectModel();
  PostgresBackupStore(PostgresBackupConnection(connection)).upload(vostrand::CloudBackupCrypto::seal(snapshot, key));
  CloudBackupPage* cloud = openCloud();
  auto* view = shown<CloudConnectedView>();
  ASSERT_EQ(view->rows().size(), 1);
  EXPECT_FALSE(view->recoveryKeyBlock()->isVisible());

  click(view->rows().at(0));
  RestoreBackupSheet* sheet = cloud->restoreSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->hintText()->text(), "Voer de herstelsleutel in die bij deze backup hoort.");
  EXPECT_FALSE(sheet->restoreButton()->isEnabled());
  // The sheet judges nothing: one space is a key to hand on.
  type(sheet->keyField(), " ");
  EXPECT_TRUE(sheet->restoreButton()->isEnabled());
  clear(sheet->keyField());
  EXPECT_FALSE(sheet->restoreButton()->isEnabled());

  // Another key: the model says the backup does not open with it.
  type(sheet->keyField(), qs(vostrand::CloudBackupCrypto::newRecoveryKey()));
  click(sheet->restoreButton());
  settle();
  EXPECT_EQ(message(), "De backup kan niet worden ontsleuteld. Controleer de herstelsleutel.");
  EXPECT_EQ(authenticator.prompts(), 1u) << "no verification for a backup that does not open";

  // Its own key, typed in lower case with dashes, restores it and is kept.
  click(view->rows().at(0));
  sheet = cloud->restoreSheet();
  QString typed = qs(key).toLower();
  typed.insert(32, '-');
  type(sheet->keyField(), typed);
  click(sheet->restoreButton());
  ASSERT_TRUE(waitUntil([&] { return authenticator.waiting() == 1; }));
  verify(true);
  settle();
  ASSERT_EQ(model->accounts().size(), 1u);
  EXPECT_EQ(model->accounts().at(0).issuer, "Mail");
  EXPECT_TRUE(shown<CloudConnectedView>()->recoveryKeyBlock()->isVisible());
}

// ---------------------------------------------------------------------------
// A new Supabase project

constexpr char kRef[] = "abcdefghijklmnop";

std::string answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string projectJSON(const char* status, bool withHost) {
  nlohmann::json project = {{"ref", kRef}, {"name", "Pelmora backup"}, {"status", status}};
  if (withHost) project["database"] = {{"host", std::string("db.") + kRef + ".supabase.co"}};
  return project.dump();
}

// The management API as the test scripts it: the organisations to list, how
// the creation answers, and how many polls report the project still coming up.
struct ManagementAPI {
  std::mutex mutex;
  std::string organizations = "[]";
  int createStatus = 201;
  int pollsBeforeReady = 1;
  int polls = 0;
  // While set, the creation request waits for its answer.
  std::atomic<bool> holdCreation{false};

  testing::Reply respond(const testing::RecordedRequest& request) {
    if (request.method == "POST") {
      while (holdCreation) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(mutex);
    if (request.target == "/v1/organizations") return answer(200, organizations);
    if (request.method == "POST" && request.target == "/v1/projects") {
      return answer(createStatus, createStatus == 201 ? projectJSON("COMING_UP", false) : "{}");
    }
    if (request.target == std::string("/v1/projects/") + kRef) {
      ++polls;
      return answer(200, polls > pollsBeforeReady ? projectJSON("ACTIVE_HEALTHY", true) : projectJSON("COMING_UP", true));
    }
    return answer(404, "{}");
  }
};

class NewProjectTest : public CloudPageTest {
 protected:
  void SetUp() override {
    CloudPageTest::SetUp();
    if (IsSkipped()) return;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    showWindow();
    // The page as the settings make it, but with the stand-in's address and
    // short pauses between the status polls.
    SupabaseProjectService service;
    service.baseURL = fake.baseURL() + "/v1";
    service.requestTimeout = std::chrono::seconds(5);
    service.pollInterval = std::chrono::milliseconds(5);
    host = std::make_unique<QWidget>();
    host->resize(560, 900);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(24, 16, 24, 16);
    cloud = new CloudBackupPage(*model, [] {}, host.get(), service);
    layout->addWidget(cloud, 0, Qt::AlignTop);
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    EXPECT_TRUE(windowtest::activate(*host));
    click(shown()->newProjectChoice());
  }

  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    host.reset();
    CloudPageTest::TearDown();
  }

  CloudDatabaseChoice* shown() { return qobject_cast<CloudDatabaseChoice*>(cloud->currentView()); }

  CloudNewProjectForm* form() {
    auto* setup = qobject_cast<CloudSetupPage*>(cloud->currentView());
    return setup ? qobject_cast<CloudNewProjectForm*>(setup->form()) : nullptr;
  }

  // Waits for the creation run to end (or to hand over to the model).
  bool created() {
    return waitUntil([&] { return !cloud->creatingProject(); });
  }

  std::size_t requests(const std::string& target) {
    std::size_t count = 0;
    for (const auto& request : fake.requests()) count += request.target == target ? 1 : 0;
    return count;
  }

  std::string statusText() { return form()->statusText()->parentWidget()->isVisible() ? form()->statusText()->text().toStdString() : ""; }

  ManagementAPI api;
  testing::FakeHTTPServer fake{[this](const testing::RecordedRequest& request) { return api.respond(request); }};
  CloudUrlCatcher urls;
  std::unique_ptr<QWidget> host;
  CloudBackupPage* cloud = nullptr;
};

TEST_F(NewProjectTest, CreatesTheProjectRemembersItsDatabaseAndAsksTheModelToConnect) {
  CloudNewProjectForm* f = form();
  ASSERT_NE(f, nullptr);
  expectMasked(f->tokenField());
  expectMasked(f->passwordField());
  EXPECT_FALSE(f->slugField()->isMasked());
  EXPECT_FALSE(f->loadButton()->isEnabled());
  EXPECT_FALSE(f->createButton()->isEnabled());
  EXPECT_FALSE(f->organizationSelect()->isVisible());
  EXPECT_TRUE(f->slugField()->isVisible());
  EXPECT_EQ(f->regionSelect()->selectedTitle(), "Europa");
  EXPECT_FALSE(f->projectLink()->isVisible());

  // The token link opens the provider's page for tokens.
  click(f->tokenLink());
  ASSERT_EQ(urls.opened.size(), 1);
  EXPECT_EQ(urls.opened.at(0), QUrl("https://supabase.com/dashboard/account/tokens"));

  // Spaces are a token to the form; the client refuses them without a request.
  type(f->tokenField(), "   ");
  EXPECT_TRUE(f->loadButton()->isEnabled());
  click(f->loadButton());
  ASSERT_TRUE(waitUntil([&] { return !cloud->loadingOrganizations(); }));
  drainEvents();
  EXPECT_EQ(statusText(), "Het Supabase-token is ongeldig of verlopen.");
  EXPECT_TRUE(fake.requests().empty());

  // Three organisations, one with a name that must be cleaned.
  api.organizations = R"([{"id":"1","slug":"acme","name":"Acme\u0007 Corp"},)"
                      R"({"id":"2","slug":"beta","name":"Beta  %1 <b>x</b>"},)"
                      R"({"id":"3","slug":"gamma","name":"Gamma"}])";
  clear(f->tokenField());
  type(f->tokenField(), "sbp_token");
  click(f->loadButton());
  ASSERT_TRUE(waitUntil([&] { return !cloud->loadingOrganizations(); }));
  drainEvents();
  EXPECT_TRUE(f->organizationSelect()->isVisible());
  EXPECT_FALSE(f->slugField()->isVisible());
  EXPECT_EQ(rowTitles(f->organizationSelect()), QStringList({"Acme Corp", "Beta %1 <b>x</b>", "Gamma"}));
  EXPECT_EQ(cloud->organizationSlug(), "acme");
  choose(f->organizationSelect(), "Beta %1 <b>x</b>");
  EXPECT_EQ(cloud->organizationSlug(), "beta");
  click(f->loadButton());
  ASSERT_TRUE(waitUntil([&] { return !cloud->loadingOrganizations(); }));
  drainEvents();
  EXPECT_EQ(cloud->organizationSlug(), "acme") << "a new list selects its first organisation";
  choose(f->regionSelect(), "Azië-Pacific");
  EXPECT_EQ(cloud->region(), "apac");

  // Eleven characters are too few; a generated password is 64 hexadecimal ones.
  type(f->passwordField(), "elevenchars");
  EXPECT_FALSE(f->createButton()->isEnabled());
  click(f->generateButton());
  ASSERT_EQ(cloud->databasePassword().size(), 64);
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{64}$").match(cloud->databasePassword()).hasMatch());
  EXPECT_EQ(f->passwordField()->text(), cloud->databasePassword());
  ASSERT_TRUE(f->createButton()->isEnabled());
  const QString password = cloud->databasePassword();
  save(host->grab().toImage(), "cloud-new-project-form-light.png");

  api.pollsBeforeReady = 2;
  api.holdCreation = true;
  click(f->createButton());
  EXPECT_FALSE(f->createButton()->isEnabled());
  EXPECT_EQ(f->createButton()->title(), "Project wordt aangemaakt…");
  EXPECT_EQ(statusText(), "Supabase maakt je project aan…");
  api.holdCreation = false;
  ASSERT_TRUE(waitUntil([&] { return authenticator.waiting() == 1; }));
  drainEvents();
  const std::string expected = "postgresql://postgres:" + password.toStdString() + "@db." + kRef +
                               ".supabase.co:5432/postgres?sslmode=require";
  const auto pending = keychain->item(vostrand::bundleIdentifier, "cloud-postgres-pending-v1");
  ASSERT_TRUE(pending);
  EXPECT_EQ(vostrand::toString(*pending), expected);
  EXPECT_EQ(model->cloudPendingConnectionName(), qs(std::string("db.") + kRef + ".supabase.co / postgres"));
  EXPECT_EQ(authenticator.lastReason(), "Verbind een database voor versleutelde backups");
  EXPECT_EQ(statusText(), "Project klaar. Database verbinden…");
  EXPECT_TRUE(cloud->managementToken().isEmpty());
  EXPECT_TRUE(f->tokenField()->text().isEmpty());
  EXPECT_TRUE(f->passwordField()->text().isEmpty());
  EXPECT_EQ(cloud->createdProjectRef(), qs(kRef));
  EXPECT_EQ(requests("/v1/projects"), 1u);
  EXPECT_EQ(requests(std::string("/v1/projects/") + kRef), 3u);
  const auto creation = fake.requests().at(fake.requests().size() - 4);
  EXPECT_EQ(nlohmann::json::parse(creation.body).at("organization_slug"), "acme");
  EXPECT_EQ(nlohmann::json::parse(creation.body).at("region_selection").at("code"), "apac");
  EXPECT_EQ(creation.headers.at("authorization"), "Bearer sbp_token");

  // The owner refuses: the form offers the project and another attempt.
  verify(false);
  ASSERT_TRUE(created());
  EXPECT_FALSE(f->createButton()->isEnabled()) << "one project per page";
  ASSERT_TRUE(f->projectLink()->isVisible());
  ASSERT_TRUE(f->retryButton()->isVisible());
  click(f->projectLink());
  EXPECT_EQ(urls.opened.last(), QUrl(QString("https://supabase.com/dashboard/project/") + kRef));
  save(host->grab().toImage(), "cloud-new-project-created-light.png");
  click(f->retryButton());
  verify(false);

  // A connection that succeeds (here: the test's own database) brings the
  // connected view and wipes the secrets; the rest stays with the page.
  model->connectCloud(qs(connection));
  verify(true);
  settle();
  EXPECT_EQ(cloud->view(), View::connected);
  EXPECT_TRUE(cloud->connectionURL().isEmpty());
  model->disconnectCloud();
  verify(true);
  click(shown()->newProjectChoice());
  EXPECT_EQ(form()->statusText()->text(), "Project klaar. Database verbinden…");
  EXPECT_FALSE(form()->createButton()->isEnabled());
  EXPECT_FALSE(form()->retryButton()->isVisible()) << "no connection string any more";
}

TEST_F(NewProjectTest, FailuresSayWhereTheRunStopped) {
  CloudNewProjectForm* f = form();
  ASSERT_NE(f, nullptr);
  // No organisations: a slug can be typed.
  type(f->tokenField(), "sbp_token");
  click(f->loadButton());
  ASSERT_TRUE(waitUntil([&] { return !cloud->loadingOrganizations(); }));
  drainEvents();
  EXPECT_EQ(statusText(), "Geen organisaties gevonden voor dit token.");
  EXPECT_TRUE(f->slugField()->isVisible());
  type(f->slugField(), "acme");
  type(f->passwordField(), "twelve-chars");

  // A name of spaces passes the form; the client refuses it without a request.
  clear(f->projectNameField());
  type(f->projectNameField(), "   ");
  ASSERT_TRUE(f->createButton()->isEnabled());
  click(f->createButton());
  ASSERT_TRUE(created());
  drainEvents();
  EXPECT_EQ(statusText(), "Project maken mislukt: Controleer projectnaam, organisatie en databasewachtwoord.");
  EXPECT_EQ(requests("/v1/projects"), 0u);

  // The provider refuses the token: every field stays for another try.
  clear(f->projectNameField());
  type(f->projectNameField(), "Pelmora");
  api.createStatus = 401;
  click(f->createButton());
  ASSERT_TRUE(created());
  drainEvents();
  EXPECT_EQ(statusText(), "Project maken mislukt: Het Supabase-token is ongeldig of verlopen.");
  EXPECT_EQ(cloud->managementToken(), "sbp_token");
  EXPECT_EQ(cloud->databasePassword(), "twelve-chars");
  EXPECT_FALSE(cloud->createdProjectRef());
  EXPECT_TRUE(f->createButton()->isEnabled());

  // Created, but never ready within the polls: the first string stays, to retry.
  api.createStatus = 201;
  api.pollsBeforeReady = 100;
  click(f->createButton());
  ASSERT_TRUE(created());
  drainEvents();
  EXPECT_EQ(statusText(), "Project bestaat, maar de database is nog niet klaar. Probeer verbinden opnieuw.");
  EXPECT_EQ(requests(std::string("/v1/projects/") + kRef), 12u);
  EXPECT_FALSE(f->createButton()->isEnabled());
  ASSERT_TRUE(f->retryButton()->isVisible());
  const std::string first = std::string("postgresql://postgres:twelve-chars@db.") + kRef +
                            ".supabase.co:5432/postgres?sslmode=require";
  EXPECT_EQ(cloud->connectionURL(), qs(first));
  EXPECT_EQ(authenticator.prompts(), 0u);
  click(f->retryButton());
  EXPECT_EQ(authenticator.lastReason(), "Verbind een database voor versleutelde backups");
  verify(false);
}

}  // namespace
}  // namespace pelmora::settingstest

#include "CloudBackupPageTests.moc"
