#pragma once

#include <QList>
#include <QWidget>

#include "PelmoraApp/Controls/AppSelect.h"

namespace pelmora {

class CloudBackupPage;
class AppTextField;
class LiveButton;
class LiveText;

// The form that creates a Supabase project: the personal access token and the
// organisations it may see, the project's name, region and database password,
// the provider's cost note, the status of the run and its main action. Every
// value lives in the page's state (CloudBackupPage), which also runs the work.
class CloudNewProjectForm : public QWidget {
  Q_OBJECT

 public:
  CloudNewProjectForm(CloudBackupPage& page, QWidget* parent = nullptr);

  // The regions offered, in their fixed order.
  static const QList<AppSelectOption>& regionOptions();

  AppTextField* tokenField() const { return token_; }
  LiveButton* tokenLink() const { return tokenLink_; }
  LiveButton* loadButton() const { return load_; }
  // The organisation select while organisations are loaded, else the slug field.
  AppSelect* organizationSelect() const { return organizations_; }
  AppTextField* slugField() const { return slug_; }
  AppTextField* projectNameField() const { return name_; }
  AppSelect* regionSelect() const { return region_; }
  AppTextField* passwordField() const { return password_; }
  LiveButton* generateButton() const { return generate_; }
  // Shown while the page has a project status.
  LiveText* statusText() const { return status_; }
  LiveButton* createButton() const { return create_; }
  // Shown once a project was created.
  LiveButton* projectLink() const { return projectLink_; }
  // Shown once a project was created and while there is a connection string.
  LiveButton* retryButton() const { return retry_; }

 private:
  void refresh();

  CloudBackupPage& page_;
  AppTextField* token_;
  LiveButton* tokenLink_;
  LiveButton* load_;
  QWidget* organizationsBox_;
  AppSelect* organizations_;
  QWidget* slugBox_;
  AppTextField* slug_;
  AppTextField* name_;
  AppSelect* region_;
  AppTextField* password_;
  LiveButton* generate_;
  QWidget* statusBox_;
  LiveText* status_;
  LiveButton* create_;
  QWidget* createdBox_;
  LiveButton* projectLink_;
  LiveButton* retry_;
};

}  // namespace pelmora
