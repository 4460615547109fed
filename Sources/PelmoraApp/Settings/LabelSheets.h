#pragma once

#include <QPushButton>
#include <QString>

#include <optional>

#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Model/KeyLabel.h"
#include "VostrandCore/Foundation/UUID.h"

class QLabel;

namespace pelmora {

class LabelEditor;
class SettingsPage;

// The label editor in a sheet over the main window, shown for one request of
// the settings page; any way it closes (saved, cancelled, Escape) clears the request.
class LabelEditorSheet : public SheetDialog {
  Q_OBJECT

 public:
  LabelEditorSheet(SettingsPage& page, const vostrand::UUID& requestID, std::optional<KeyLabel> label,
                   QWidget* window);

  vostrand::UUID requestID() const { return requestID_; }
  LabelEditor* editor() const { return editor_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  vostrand::UUID requestID_;
  LabelEditor* editor_;
};

// "Delete the label …?" with the destructive action and a cancel button; the
// label's accounts keep existing without a label.
class LabelDeleteConfirmation : public DestructiveConfirmation {
  Q_OBJECT

 public:
  LabelDeleteConfirmation(SettingsPage& page, QWidget* window);

  QPushButton* deleteButton() const { return destructiveButton(); }
  void sync();

 private:
  SettingsPage& page_;
};

}  // namespace pelmora
