#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/SheetDialog.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/UUID.h"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace pelmora {

class AppModel;
class WindowState;

// The agent's request for a code: the question and the two answers. It can be
// left only by answering: Escape, Return and closing do nothing, so a request
// is never left unanswered by a stray key and the queue behind it never stalls.
class ApprovalSheet : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;

  ApprovalSheet(AppModel& model, QWidget* window);

  // The request shown (the model's active one when it was last synced).
  std::optional<vostrand::UUID> shownRequest() const { return shown_; }
  // The question as asked; the label may show it with extra break points.
  QString question() const;
  const QLabel* questionLabel() const { return question_; }
  QPushButton* denyButton() const { return deny_; }
  QPushButton* allowButton() const { return allow_; }
  void sync();
  void retranslate();
  void dismiss() override;

 public slots:
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void answer(bool approved);

  AppModel& model_;
  QLabel* question_;
  SheetButton* deny_;
  SheetButton* allow_;
  std::optional<vostrand::UUID> shown_;
  bool dismissing_ = false;
};

// "Delete this account?" with the destructive action and a cancel button.
class DeleteConfirmation : public DestructiveConfirmation {
  Q_OBJECT

 public:
  DeleteConfirmation(WindowState& root, QWidget* window);

  QPushButton* deleteButton() const { return destructiveButton(); }
  void sync();

 private:
  WindowState& root_;
};

// "Er ging iets mis" with the model's error message and OK.
class ErrorAlert : public SheetDialog {
  Q_OBJECT

 public:
  ErrorAlert(AppModel& model, QWidget* window);

  QString title() const;
  QString message() const;
  QPushButton* okButton() const { return ok_; }
  void sync();

 private:
  AppModel& model_;
  QLabel* title_;
  QLabel* message_;
  SheetButton* ok_;
};

// Builds the account editor's content: `existing` none adds an account; the
// editor calls `dismiss` when it is done (saved or cancelled).
using EditorFactory = std::function<QWidget*(AppModel& model, std::optional<vostrand::OTPAccount> existing,
                                             std::function<void()> dismiss, QWidget* parent)>;

// The account editor in a sheet; the editor closes it through its dismiss action.
class EditorSheet : public SheetDialog {
  Q_OBJECT

 public:
  EditorSheet(WindowState& root, const EditorFactory& editor, const vostrand::UUID& requestID, QWidget* window);
  vostrand::UUID requestID() const { return requestID_; }
  QWidget* editor() const { return editor_; }

 private:
  vostrand::UUID requestID_;
  QWidget* editor_ = nullptr;
};

// The main window's presentations, each shown exactly while its state holds a
// value: the editor sheet (WindowState::editor), the approval sheet
// (AppModel::activeApproval), the delete confirmation (WindowState::deleteCandidate)
// and the error alert (AppModel::errorMessage). While the window is hidden
// they wait and come back with it.
class MainWindowSheets : public QObject {
  Q_OBJECT

 public:
  MainWindowSheets(WindowState& root, EditorFactory editor);
  ~MainWindowSheets() override;

  EditorSheet* editorSheet() const { return editor_; }
  ApprovalSheet* approvalSheet() const { return approval_; }
  DeleteConfirmation* deleteConfirmation() const { return delete_; }
  ErrorAlert* errorAlert() const { return error_; }

  // Shows and hides the presentations by their state.
  void sync();
  // Hides them all without touching their state (the window went away).
  void suspend();
  void retranslate();

 private:
  void syncEditor();
  void syncApproval();
  void syncDelete();
  void syncError();
  bool windowShown() const;

  WindowState& root_;
  EditorFactory editorFactory_;
  QPointer<EditorSheet> editor_;
  QPointer<ApprovalSheet> approval_;
  QPointer<DeleteConfirmation> delete_;
  QPointer<ErrorAlert> error_;
  bool approvalCloseScheduled_ = false;
};

}  // namespace pelmora
