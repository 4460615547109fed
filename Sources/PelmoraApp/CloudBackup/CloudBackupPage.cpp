/*
 * Hosts the cloud backup settings: a fixed header, one interchangeable view below it, and the
 * model's message under that. The page itself holds the form's state (setup choice, connection
 * string, token, organization, project name, region, password, restore candidate). Each setter
 * emits stateChanged, and syncView replaces the hosted view whenever view() gives another kind, so
 * the views read and change the form through the page. Loading organizations and creating a
 * project run through BackgroundWork and report back through guarded pointers. The restore sheet
 * is created, shown, hidden and deleted in step with the candidate and with the page's visibility.
 */
#include "PelmoraApp/CloudBackup/CloudBackupPage.h"

#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "PelmoraApp/CloudBackup/CloudConnectedView.h"
#include "PelmoraApp/CloudBackup/CloudSetupViews.h"
#include "PelmoraApp/CloudBackup/RestoreBackupSheet.h"
#include "PelmoraApp/CloudBackup/SupabaseProjectError.h"
#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/BackgroundWork.h"
#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"

namespace pelmora {

namespace {

// lookUp translates a key at the moment it is called; keyText only wraps the key, untranslated.
QString lookUp(const char* key) { return L10n::tr(QString::fromUtf8(key)); }

QString keyText(const char* key) { return QString::fromUtf8(key); }

// The description of what a Supabase task threw, as a key of the string tables.
QString describe(const std::exception_ptr& failure) {
  // Rethrowing is how the stored exception's type is tested: a SupabaseProjectError gives its own
  // key through what(), and any other failure reads as unavailable.
  try {
    std::rethrow_exception(failure);
  } catch (const SupabaseProjectError& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QString::fromUtf8(SupabaseProjectError::description(SupabaseProjectError::unavailable));
  }
}

// One creation run: copies of the form's values as they were when it started
// (later edits do not reach it), and the client it uses. The run goes on when
// the page closes: what it hands to the model (the pending connection, the
// connect request) must not be lost with the page.
struct ProjectCreation {
  // Plain std::string copies, so the background task never touches the page's QStrings, and edits
  // made during the run do not reach it.
  std::string token;
  std::string organizationSlug;
  std::string name;
  std::string password;
  std::string region;
  SupabaseProjectService service;
  // Both guarded pointers turn null once their object is destroyed; every callback checks them
  // before use, so a closed page only stops the updates to itself.
  QPointer<AppModel> model;
  QPointer<CloudBackupPage> page;
  bool created = false;
};

}  // namespace

CloudBackupPage::CloudBackupPage(AppModel& model, std::function<void()> back, QWidget* parent,
                                 SupabaseProjectService managementAPI)
    : QWidget(parent),
      model_(model),
      backAction_(std::move(back)),
      managementAPI_(std::move(managementAPI)),
      projectName_(L10n::tr("Pelmora backup")),
      region_(QStringLiteral("emea")),
      revision_(model.cloudConnectionRevision()) {
  setObjectName(QStringLiteral("pelmora-cloud-backup"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The back link checks backAction_ each time, so an empty function makes the click do nothing.
  back_ = action(L10n::key("← Instellingen"), [this] {
    if (backAction_) backAction_();
  }, this);
  column->addWidget(back_, 0, Qt::AlignLeft);
  column->addSpacing(25);
  title_ = new LiveText([] { return L10n::tr("Cloudbackup."); }, FontLoader::monospaceFont(25), TextColor::primary, this);
  column->addWidget(title_);
  column->addSpacing(12);
  auto* intro = new LiveText([] { return L10n::tr("Je sleutels worden versleuteld vóór ze naar de database gaan."); },
                             Style::smallMono(), TextColor::muted, this);
  intro->setWordWrap(true);
  column->addWidget(intro);
  column->addSpacing(25);

  auto* viewBox = new QWidget(this);
  viewHost_ = new QVBoxLayout(viewBox);
  viewHost_->setContentsMargins(0, 0, 0, 0);
  viewHost_->setSpacing(0);
  column->addWidget(viewBox);

  // Created without a parent because spaced reparents it into messageBox_.
  message_ = new LiveText(
      [this] { return model_.cloudMessage() ? L10n::tr(*model_.cloudMessage()) : QString(); }, Style::micro(),
      TextColor::accent, nullptr);
  message_->setWordWrap(true);
  // The 18 points above the message belong to messageBox_, so hiding the box in syncMessage
  // removes that space together with the text.
  messageBox_ = spaced(message_, 18, 0, this);
  column->addWidget(messageBox_);
  // Any height beyond the content stays below it. (An alignment of the column
  // would lay it out at its height before wrapping, cutting wrapped lines off.)
  column->addStretch(1);

  // A name change and any state change both go through syncView, which rebuilds only when view()
  // names another kind of view.
  connect(&model_, &AppModel::cloudConnectionNameChanged, this, &CloudBackupPage::syncView);
  connect(&model_, &AppModel::cloudConnectionRevisionChanged, this, &CloudBackupPage::followRevision);
  connect(&model_, &AppModel::cloudMessageChanged, this, &CloudBackupPage::syncMessage);
  connect(this, &CloudBackupPage::stateChanged, this, &CloudBackupPage::syncView);
  // The first sync builds the initial view, since current_ is still null.
  syncView();
  syncMessage();
}

CloudBackupPage::~CloudBackupPage() {
  // The sheet belongs to the window; it goes with the page, telling nobody.
  if (sheet_) {
    // Disconnecting first keeps finished from calling setRestoreCandidate on a page that is being
    // destroyed.
    sheet_->disconnect(this);
    // The sheet's parent is the window, which outlives the page, so it is deleted here explicitly.
    delete sheet_.data();
  }
}

RestoreBackupSheet* CloudBackupPage::restoreSheet() const { return sheet_; }

// ---------------------------------------------------------------------------
// State

void CloudBackupPage::setSetup(std::optional<CloudSetup> setup) {
  setup_ = setup;
  emit stateChanged();
}

void CloudBackupPage::setConnectionURL(const QString& text) {
  connectionURL_ = text;
  emit stateChanged();
}

void CloudBackupPage::setManagementToken(const QString& token) {
  managementToken_ = token;
  emit stateChanged();
}

void CloudBackupPage::setOrganizationSlug(const QString& slug) {
  organizationSlug_ = slug;
  emit stateChanged();
}

void CloudBackupPage::setProjectName(const QString& name) {
  projectName_ = name;
  emit stateChanged();
}

void CloudBackupPage::setRegion(const QString& region) {
  region_ = region;
  emit stateChanged();
}

void CloudBackupPage::setDatabasePassword(const QString& password) {
  databasePassword_ = password;
  emit stateChanged();
}

void CloudBackupPage::setRestoreCandidate(std::optional<RemoteBackup> backup) {
  restoreCandidate_ = std::move(backup);
  // The sheet is synced before stateChanged goes out, so a changed or cleared candidate closes the
  // old sheet first.
  syncSheet();
  emit stateChanged();
}

// The model raises the revision only when a connection succeeded: the form is
// done, and what was typed into it goes.
void CloudBackupPage::followRevision() {
  // The revision is compared with the one stored at construction or at the last change. For
  // example, construction at 3 and a change to 4 clears the form once; a second signal with 4 does
  // nothing.
  const std::int64_t revision = model_.cloudConnectionRevision();
  if (revision == revision_) return;
  revision_ = revision;
  // A new revision without a connection name still updates revision_ but leaves the form as it is.
  if (!model_.cloudConnectionName()) return;
  // Only the setup choice and the secrets go; the project name, region and organization stay.
  setup_.reset();
  connectionURL_.clear();
  databasePassword_.clear();
  managementToken_.clear();
  emit stateChanged();
}

// ---------------------------------------------------------------------------
// The new-project form's actions

bool CloudBackupPage::canLoadOrganizations() const { return !managementToken_.isEmpty() && !loadingOrganizations_; }

// createdProjectRef_ blocks a second creation once this page has made a project, and the password
// length counts UTF-16 units.
bool CloudBackupPage::canCreateProject() const {
  // The name as typed: one of only spaces is refused by the client, with its message.
  return !creatingProject_ && !createdProjectRef_ && !managementToken_.isEmpty() && !organizationSlug_.isEmpty() &&
         !projectName_.isEmpty() && databasePassword_.size() >= 12;
}

QUrl CloudBackupPage::tokensPageURL() { return QUrl(QString::fromLatin1(kDashboardURL) + "/account/tokens"); }

std::optional<QUrl> CloudBackupPage::projectPageURL() const {
  // The stored reference is checked again before it goes into the URL path; StrictMode and isValid
  // refuse any URL that would still be malformed.
  if (!createdProjectRef_ || !SupabaseProject::isValidReference(createdProjectRef_->toStdString())) return std::nullopt;
  const QUrl url(QString::fromLatin1(kDashboardURL) + "/project/" + *createdProjectRef_, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

void CloudBackupPage::generateDatabasePassword() {
  // The recovery-key generator supplies the password, and setDatabasePassword emits stateChanged
  // for the form.
  setDatabasePassword(QString::fromStdString(vostrand::CloudBackupCrypto::newRecoveryKey()));
}

void CloudBackupPage::loadOrganizations() {
  if (!canLoadOrganizations()) return;
  loadingOrganizations_ = true;
  // An earlier status, such as a failure from the previous load, is cleared before the new load
  // starts.
  projectStatus_.reset();
  emit stateChanged();
  // The token and service are copied into the task by value; the result handler reaches the page
  // only through the guarded pointer and returns when it is gone.
  const std::string token = managementToken_.toStdString();
  const SupabaseProjectService service = managementAPI_;
  QPointer<CloudBackupPage> page(this);
  BackgroundWork::run<std::vector<SupabaseOrganization>>(
      [service, token] { return service.organizations(token); },
      [page](WorkOutcome<std::vector<SupabaseOrganization>> outcome) {
        if (!page) return;
        if (outcome.succeeded()) {
          page->organizations_ = std::move(outcome.value());
          if (!page->organizations_.empty()) {
            // The first organization is chosen at once; an empty list keeps the earlier slug and
            // only sets the status.
            page->organizationSlug_ = QString::fromStdString(page->organizations_.front().slug);
          } else {
            page->projectStatus_ = keyText(L10n::key("Geen organisaties gevonden voor dit token."));
          }
        } else {
          page->projectStatus_ = describe(outcome.error());
        }
        // The loading flag is cleared on every outcome, so canLoadOrganizations is true again
        // afterwards.
        page->loadingOrganizations_ = false;
        emit page->stateChanged();
      });
}

void CloudBackupPage::createProject() {
  if (!canCreateProject()) return;
  creatingProject_ = true;
  projectStatus_ = keyText(L10n::key("Supabase maakt je project aan…"));
  emit stateChanged();

  // One shared run is captured by all three callbacks, so it lives through both background steps
  // even after the page is gone.
  auto run = std::make_shared<ProjectCreation>();
  run->token = managementToken_.toStdString();
  run->organizationSlug = organizationSlug_.toStdString();
  run->name = projectName_.toStdString();
  run->password = databasePassword_.toStdString();
  run->region = region_.toStdString();
  run->service = managementAPI_;
  run->model = &model_;
  run->page = this;

  // Ends the run after a failure; a created project is never deleted.
  auto fail = [](const std::shared_ptr<ProjectCreation>& run, const std::exception_ptr& failure) {
    CloudBackupPage* page = run->page;
    if (!page) return;
    if (page->createdProjectRef_) {
      page->projectStatus_ =
          keyText(L10n::key("Project bestaat, maar de database is nog niet klaar. Probeer verbinden opnieuw."));
    } else {
      // The failure's translated description is passed as the argument of the translated message.
      page->projectStatus_ = L10n::tr("supabase.create.failed", L10n::tr(describe(failure)));
    }
    page->creatingProject_ = false;
    emit page->stateChanged();
  };

  // The connection string of the project with the run's password, handed to
  // the model as the pending connection (and to the page's field).
  auto remember = [](const std::shared_ptr<ProjectCreation>& run, const SupabaseProject& project) {
    // postgresURL can throw; both callers wrap remember in try so that a failure goes to fail.
    const QString url = QString::fromStdString(project.postgresURL(run->password));
    if (run->page) {
      run->page->connectionURL_ = url;
      emit run->page->stateChanged();
    }
    // The model gets the pending connection even when the page is gone, so it is not lost with the
    // page.
    if (run->model) run->model->rememberPendingCloudConnection(url);
    return url;
  };

  BackgroundWork::run<SupabaseProject>(
      [run] { return run->service.createProject(run->token, run->organizationSlug, run->name, run->password, run->region); },
      [run, fail, remember](WorkOutcome<SupabaseProject> outcome) {
        // fail returns nothing, so this return both reports the failure and ends the handler.
        if (!outcome.succeeded()) return fail(run, outcome.error());
        const SupabaseProject project = outcome.value();
        run->created = true;
        if (run->page) {
          // The reference is stored before remember runs, so a throwing remember lands in fail's
          // branch for an existing project.
          run->page->createdProjectRef_ = QString::fromStdString(project.ref);
          emit run->page->stateChanged();
        }
        try {
          remember(run, project);
        } catch (...) {
          return fail(run, std::current_exception());
        }
        if (CloudBackupPage* page = run->page) {
          // The page forgets the token and password once the project exists; the run keeps its own
          // copies for waitUntilReady.
          page->managementToken_.clear();
          page->databasePassword_.clear();
          page->projectStatus_ = keyText(L10n::key("Project aangemaakt. Wachten tot de database klaar is…"));
          emit page->stateChanged();
        }
        // The second step starts only after the first succeeded and uses the run's copies, not the
        // page's cleared fields.
        BackgroundWork::run<SupabaseProject>(
            [run, project] { return run->service.waitUntilReady(project, run->token); },
            [run, fail, remember](WorkOutcome<SupabaseProject> ready) {
              if (!ready.succeeded()) return fail(run, ready.error());
              QString url;
              try {
                // The connection string is stored again, this time from the project that
                // waitUntilReady returned.
                url = remember(run, ready.value());
              } catch (...) {
                return fail(run, std::current_exception());
              }
              if (run->page) {
                run->page->projectStatus_ = keyText(L10n::key("Project klaar. Database verbinden…"));
                emit run->page->stateChanged();
              }
              // The model asks for the owner's verification and connects; its
              // new revision then brings the page to the connected view.
              if (run->model) run->model->connectCloud(url);
              if (run->page) {
                // creatingProject_ is cleared only after the hand-over; createdProjectRef_ stays
                // set, so canCreateProject stays false.
                run->page->creatingProject_ = false;
                emit run->page->stateChanged();
              }
            });
      });
}

// ---------------------------------------------------------------------------
// What is shown

CloudBackupPage::View CloudBackupPage::view() const {
  // A chosen setup takes precedence over an existing connection, and any setup other than
  // newProject shows the existing-database form.
  if (setup_) return *setup_ == CloudSetup::newProject ? View::newProject : View::existingDatabase;
  return model_.cloudConnectionName() ? View::connected : View::chooseDatabase;
}

QWidget* CloudBackupPage::makeView(View view) {
  switch (view) {
    case View::connected: return new CloudConnectedView(*this, this);
    case View::chooseDatabase: return new CloudDatabaseChoice(*this, this);
    case View::existingDatabase: return new CloudSetupPage(*this, CloudSetup::existing, this);
    case View::newProject: return new CloudSetupPage(*this, CloudSetup::newProject, this);
  }
  return nullptr;
}

void CloudBackupPage::syncView() {
  const View wanted = view();
  // The null check makes the first call build a view even though shown_ may already equal the
  // wanted kind.
  if (shown_ == wanted && current_) return;
  if (current_) {
    // Hiding first removes the old view at once, while its deletion waits until control returns to
    // the event loop.
    current_->hide();
    current_->deleteLater();
  }
  shown_ = wanted;
  current_ = makeView(wanted);
  // viewHost_ holds only the current view, because the old one was hidden and is deleted later.
  viewHost_->addWidget(current_);
  current_->show();
}

void CloudBackupPage::syncMessage() {
  message_->refresh();
  // The box's visibility follows whether the model has a message, so an empty message takes no
  // space.
  messageBox_->setVisible(model_.cloudMessage().has_value());
}

void CloudBackupPage::syncSheet() {
  // The old sheet goes when the candidate is cleared or names a different backup.
  if (sheet_ && (!restoreCandidate_ || sheet_->backup().id != restoreCandidate_->id)) {
    RestoreBackupSheet* old = sheet_;
    // sheet_ is cleared before the old sheet is hidden, so nothing called during the hide finds it
    // as the current sheet.
    sheet_ = nullptr;
    {
      // Its signals are blocked for the hide, so nothing the old sheet emits then reaches the
      // page.
      const QSignalBlocker blocker(old);
      old->hide();
    }
    old->deleteLater();
  }
  // A sheet is made or shown only while the page is visible; showEvent calls this again to make up
  // for it.
  if (!restoreCandidate_ || !isVisible()) return;
  if (!sheet_) {
    // The window is the parent, so the sheet opens over the whole window; the page's destructor
    // still deletes it.
    sheet_ = new RestoreBackupSheet(model_, *restoreCandidate_, window());
    // However it closes, the candidate goes (and with the sheet the typed key).
    connect(sheet_, &QDialog::finished, this, [this] { setRestoreCandidate(std::nullopt); });
  }
  // A sheet hidden by hideEvent shows again here when the page returns.
  if (!sheet_->isVisible()) sheet_->show();
}

void CloudBackupPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events sent by the window system are skipped; only the page's own show refreshes the
  // backups and brings back the sheet.
  if (event->spontaneous()) return;
  if (model_.cloudConnectionName()) model_.refreshCloudBackups();
  syncSheet();
}

void CloudBackupPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The window leaves the settings, or hides: the sheet goes with the page and
  // comes back with it.
  if (sheet_ && sheet_->isVisible()) {
    // Signals are blocked during the hide, so nothing the sheet emits then reaches the page, and
    // the candidate is kept for showEvent to show it again.
    const QSignalBlocker blocker(sheet_.data());
    sheet_->hide();
  }
}

// ---------------------------------------------------------------------------
// Building blocks

LiveText* CloudBackupPage::sectionHeading(const char* key, QWidget* parent) {
  auto* heading = new LiveText([key] { return lookUp(key); }, Style::micro(), TextColor::muted, parent);
  // The spacing sets the heading letters apart, in the same way as the captions in capitals
  // elsewhere.
  heading->setLetterSpacing(0.8);
  return heading;
}

LiveButton* CloudBackupPage::action(const char* key, std::function<void()> action, QWidget* parent) {
  auto* button = new LiveButton([key] { return lookUp(key); }, Style::smallMono(), TextColor::accent, parent);
  // The connection's context is the button, so the action is released with the button; an empty
  // action is ignored.
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

LiveButton* CloudBackupPage::smallAction(const char* key, std::function<void()> action, QWidget* parent, bool accent) {
  auto* button = new LiveButton([key] { return lookUp(key); }, Style::micro(),
                                accent ? TextColor::accent : TextColor::muted, parent);
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

LiveText* CloudBackupPage::caption(const char* key, QWidget* parent) {
  auto* text = new LiveText([key] { return lookUp(key); }, Style::micro(), TextColor::muted, parent);
  text->setWordWrap(true);
  return text;
}

QWidget* CloudBackupPage::spaced(QWidget* widget, int above, int below, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, above, 0, below);
  layout->setSpacing(0);
  // Reparenting into the box is what lets a widget be created without a parent, as message_ is.
  widget->setParent(box);
  layout->addWidget(widget);
  return box;
}

}  // namespace pelmora
