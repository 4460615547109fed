#pragma once

#include <QList>
#include <QWidget>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Model/RemoteBackup.h"

class QVBoxLayout;

namespace pelmora {

class ActivityIndicator;
class AppToggle;
class CloudBackupPage;
class LiveButton;
class LiveText;
class PaintedText;

// One backup of the list: its date, and "Herstel ↗"; a click anywhere on the
// row opens the restore sheet for it.
class CloudBackupRow : public AppPlainButton {
  Q_OBJECT

 public:
  static constexpr int kVerticalPadding = 12;

  CloudBackupRow(const RemoteBackup& backup, QWidget* parent = nullptr);

  const RemoteBackup& backup() const { return backup_; }
  QString dateText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString accessibleLabel() const override;

 protected:
  void paintControl(QPainter& painter) override;

 private:
  RemoteBackup backup_;
};

// The cloud page while a database is connected: which one and whether it
// answered last time, automatic backups, a backup now and a refresh of the
// list, the backups (each opens the restore sheet), the recovery key, and the
// ways to change or forget the connection. It never shows the key, the
// connection string or a backup's content.
class CloudConnectedView : public QWidget {
  Q_OBJECT

 public:
  CloudConnectedView(CloudBackupPage& page, QWidget* parent = nullptr);

  QWidget* statusDot() const { return dot_; }
  // The dot in the accent: the last contact with the database worked.
  bool showsHealthy() const;
  PaintedText* connectionName() const { return name_; }
  ActivityIndicator* activityIndicator() const { return activity_; }
  AppToggle* autoBackupSwitch() const { return autoBackup_; }
  LiveButton* backUpButton() const { return backUp_; }
  LiveButton* refreshButton() const { return refresh_; }
  LiveText* countText() const { return count_; }
  // Shown while the list is empty.
  QWidget* emptyText() const { return empty_; }
  const QList<CloudBackupRow*>& rows() const { return rows_; }
  // Shown while a recovery key is stored.
  QWidget* recoveryKeyBlock() const { return recoveryBlock_; }
  LiveButton* copyKeyButton() const { return copyKey_; }
  LiveButton* otherConnectionButton() const { return other_; }
  LiveButton* disconnectButton() const { return disconnect_; }

 private:
  void refresh();
  void rebuildRows();
  // Scrolls the page so that the warning under the key is clear of the
  // window's notice corner.
  void revealRecoveryWarning();

  CloudBackupPage& page_;
  QWidget* dot_;
  PaintedText* name_;
  ActivityIndicator* activity_;
  AppToggle* autoBackup_;
  LiveButton* backUp_;
  LiveButton* refresh_;
  LiveText* count_;
  QWidget* empty_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsLayout_;
  QList<CloudBackupRow*> rows_;
  QWidget* recoveryBlock_;
  QWidget* recoveryWarning_;
  LiveButton* copyKey_;
  LiveButton* other_;
  LiveButton* disconnect_;
};

}  // namespace pelmora
