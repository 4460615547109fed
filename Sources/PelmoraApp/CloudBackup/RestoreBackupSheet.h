#pragma once

#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Model/RemoteBackup.h"

namespace pelmora {

class AppModel;
class AppTextField;
class LiveButton;
class LiveText;
class PaintedText;

// The sheet that restores one backup of the list: its date, the recovery key
// (or the one stored on this computer), what a restore keeps, and the button
// that hands the request to the model and closes the sheet at once; the
// outcome shows in the page's cloud message. It checks only whether any key
// is available; the model validates the key, asks for the owner's
// verification and merges.
class RestoreBackupSheet : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  static constexpr int kMargin = 28;

  RestoreBackupSheet(AppModel& model, const RemoteBackup& backup, QWidget* window);

  const RemoteBackup& backup() const { return backup_; }
  QString recoveryKey() const;

  PaintedText* dateText() const { return date_; }
  LiveText* hintText() const { return hint_; }
  AppTextField* keyField() const { return field_; }
  LiveButton* cancelButton() const { return cancel_; }
  LiveButton* restoreButton() const { return restore_; }

  // Hands the request to the model and closes.
  void restore();

 private:
  void refresh();

  AppModel& model_;
  RemoteBackup backup_;
  PaintedText* date_;
  LiveText* hint_;
  AppTextField* field_;
  LiveButton* cancel_;
  LiveButton* restore_;
};

}  // namespace pelmora
