#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/Controls/AppPlainButton.h"

namespace pelmora {

class AppTextField;
class LiveButton;
class LiveText;
class PaintedText;

// One way of setting up a database: its title over a muted detail, 18 points
// above and below, across the full width (the whole row takes the click), with
// a rule along its bottom edge.
class CloudChoiceRow : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr int kVerticalPadding = 18;
  static constexpr int kSpacing = 4;

  CloudChoiceRow(const char* titleKey, const char* detailKey, std::function<void()> action,
                 QWidget* parent = nullptr);

  QString titleText() const;
  QString detailText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString accessibleLabel() const override { return titleText(); }
  QString accessibleValue() const override { return detailText(); }

 protected:
  void paintControl(QPainter& painter) override;

 private:
  const char* titleKey_;
  const char* detailKey_;
};

// The database choice, while no connection is stored: a project that was
// created but not yet connected (with a retry and a copy of its connection
// string), then the two ways of setting up a database.
class CloudDatabaseChoice : public QWidget {
  Q_OBJECT

 public:
  CloudDatabaseChoice(CloudBackupPage& page, QWidget* parent = nullptr);

  // Shown while the model remembers a pending connection.
  QWidget* pendingBlock() const { return pending_; }
  PaintedText* pendingName() const { return pendingName_; }
  LiveButton* connectPendingButton() const { return connectPending_; }
  LiveButton* copyPendingButton() const { return copyPending_; }
  CloudChoiceRow* existingChoice() const { return existing_; }
  CloudChoiceRow* newProjectChoice() const { return newProject_; }

 private:
  void refresh();

  CloudBackupPage& page_;
  QWidget* pending_;
  PaintedText* pendingName_;
  LiveButton* connectPending_;
  LiveButton* copyPending_;
  CloudChoiceRow* existing_;
  CloudChoiceRow* newProject_;
};

// The form for an existing database: the connection string (masked) and the
// button that hands it, exactly as typed, to the model.
class CloudExistingDatabaseForm : public QWidget {
  Q_OBJECT

 public:
  CloudExistingDatabaseForm(CloudBackupPage& page, QWidget* parent = nullptr);

  AppTextField* connectionField() const { return field_; }
  LiveButton* connectButton() const { return connect_; }

 private:
  void refresh();

  CloudBackupPage& page_;
  AppTextField* field_;
  LiveButton* connect_;
};

// A setup form under its back button "← Database kiezen", which closes the form.
class CloudSetupPage : public QWidget {
  Q_OBJECT

 public:
  CloudSetupPage(CloudBackupPage& page, CloudBackupPage::CloudSetup setup, QWidget* parent = nullptr);

  LiveButton* backButton() const { return back_; }
  QWidget* form() const { return form_; }

 private:
  LiveButton* back_;
  QWidget* form_;
};

}  // namespace pelmora
