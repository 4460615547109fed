#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "PelmoraApp/CloudBackup/SupabaseProject.h"
#include "PelmoraApp/CloudBackup/SupabaseProjectService.h"
#include "PelmoraApp/Model/RemoteBackup.h"

class QVBoxLayout;

namespace pelmora {

class AppModel;
class LiveButton;
class LiveText;
class RestoreBackupSheet;

// The cloud-backup section of the settings: connect a PostgreSQL database (an
// existing one, or a Supabase project that the page creates) and, once one is
// connected, manage the encrypted backups kept there.
//
// The page does no database, keychain or clipboard work itself: every button
// calls one of the model's cloud actions, and the page follows the model's
// cloud properties. It shows one view at a time: the connected view while a
// connection is stored and no setup form is open, the database choice while
// none is stored, or a setup form (an existing database, a new project).
//
// Its state lives as long as the page: the settings make the page anew each
// time the section is shown, so a half-filled form does not outlive it. A
// successful connection (a new connection revision) closes the setup form and
// wipes the connection string, the database password and the access token.
class CloudBackupPage : public QWidget {
  Q_OBJECT

 public:
  enum class CloudSetup { existing, newProject };
  enum class View { connected, chooseDatabase, existingDatabase, newProject };

  // The provider's dashboard, where the page's links lead.
  static constexpr char kDashboardURL[] = "https://supabase.com/dashboard";

  // `back` returns to the settings overview. `managementAPI` is the client
  // every Supabase task copies (its address, time-outs and polling).
  CloudBackupPage(AppModel& model, std::function<void()> back, QWidget* parent = nullptr,
                  SupabaseProjectService managementAPI = {});
  ~CloudBackupPage() override;

  AppModel& model() const { return model_; }

  // ---- State ----
  const std::optional<CloudSetup>& setup() const { return setup_; }
  void setSetup(std::optional<CloudSetup> setup);
  const QString& connectionURL() const { return connectionURL_; }
  void setConnectionURL(const QString& text);
  const QString& managementToken() const { return managementToken_; }
  void setManagementToken(const QString& token);
  const std::vector<SupabaseOrganization>& organizations() const { return organizations_; }
  const QString& organizationSlug() const { return organizationSlug_; }
  void setOrganizationSlug(const QString& slug);
  const QString& projectName() const { return projectName_; }
  void setProjectName(const QString& name);
  const QString& region() const { return region_; }
  void setRegion(const QString& region);
  const QString& databasePassword() const { return databasePassword_; }
  void setDatabasePassword(const QString& password);
  bool loadingOrganizations() const { return loadingOrganizations_; }
  bool creatingProject() const { return creatingProject_; }
  // A key of the string tables, or an already formatted text.
  const std::optional<QString>& projectStatus() const { return projectStatus_; }
  const std::optional<QString>& createdProjectRef() const { return createdProjectRef_; }
  const std::optional<RemoteBackup>& restoreCandidate() const { return restoreCandidate_; }
  // Opens the restore sheet for a backup; none closes it.
  void setRestoreCandidate(std::optional<RemoteBackup> backup);

  // ---- The new-project form's actions ----
  // Loads the organisations that the token (as it is now) may see.
  void loadOrganizations();
  // Replaces the database password with a new random one (64 hexadecimal characters).
  void generateDatabasePassword();
  // Creates the project, remembers its database as the pending connection,
  // waits until it is ready and asks the model to connect it.
  void createProject();
  // The enable rules of the form.
  bool canLoadOrganizations() const;
  bool canCreateProject() const;
  // The dashboard pages of the links; the project's only once one was created.
  static QUrl tokensPageURL();
  std::optional<QUrl> projectPageURL() const;

  // ---- What is shown ----
  View view() const;
  QWidget* currentView() const { return current_; }
  LiveButton* backButton() const { return back_; }
  LiveText* titleText() const { return title_; }
  // The cloud status line at the foot (hidden while the model has no message).
  LiveText* messageText() const { return message_; }
  RestoreBackupSheet* restoreSheet() const;

  // ---- Building blocks of the page's views ----
  // A small heading: micro type, tracked 0.8, muted.
  static LiveText* sectionHeading(const char* key, QWidget* parent);
  // The main action of a view: a plain button in the small type, accent.
  static LiveButton* action(const char* key, std::function<void()> action, QWidget* parent);
  // A plain button in micro type, muted unless said otherwise.
  static LiveButton* smallAction(const char* key, std::function<void()> action, QWidget* parent,
                                 bool accent = false);
  // A muted caption in micro type, wrapping.
  static LiveText* caption(const char* key, QWidget* parent);
  // A layout item: `widget` with space above and below it.
  static QWidget* spaced(QWidget* widget, int above, int below, QWidget* parent);

 signals:
  // Any of the page's state changed.
  void stateChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void syncView();
  void syncMessage();
  void syncSheet();
  void followRevision();
  QWidget* makeView(View view);

  AppModel& model_;
  std::function<void()> backAction_;
  SupabaseProjectService managementAPI_;

  std::optional<CloudSetup> setup_;
  QString connectionURL_;
  QString managementToken_;
  std::vector<SupabaseOrganization> organizations_;
  QString organizationSlug_;
  QString projectName_;
  QString databasePassword_;
  QString region_;
  bool loadingOrganizations_ = false;
  bool creatingProject_ = false;
  std::optional<QString> projectStatus_;
  std::optional<QString> createdProjectRef_;
  std::optional<RemoteBackup> restoreCandidate_;
  std::int64_t revision_ = 0;

  QVBoxLayout* viewHost_ = nullptr;
  std::optional<View> shown_;
  QPointer<QWidget> current_;
  LiveButton* back_ = nullptr;
  LiveText* title_ = nullptr;
  QWidget* messageBox_ = nullptr;
  LiveText* message_ = nullptr;
  QPointer<RestoreBackupSheet> sheet_;
};

}  // namespace pelmora
