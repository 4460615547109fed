/*
 * Builds the modal sheets that the main window shows over WindowState and AppModel: the editor,
 * the agent approval prompt, the delete confirmation and the error alert. MainWindowSheets listens
 * for changes to each piece of state and runs the matching sync. That sync creates its sheet when
 * first needed, refreshes it and shows it while the state is set and the window is visible, and it
 * dismisses or hides the sheet once the state clears. Sheets write back by clearing the state they
 * show: answering an approval, resetting the delete candidate or the error, or dropping the editor
 * request. Hiding a sheet with its signals blocked is how a close avoids clearing that state.
 */
#include "PelmoraApp/Shell/MainWindowSheets.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/TextBreaks.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/SafeDisplay.h"
#include "PelmoraApp/Shell/WindowState.h"

namespace pelmora {

namespace {

// The length cap passed to SafeDisplay::text for the agent name and the account label in the
// approval question.
constexpr std::int64_t kDisplayLimit = 160;

QLabel* textLabel(QWidget* parent, const QFont& font) {
  auto* label = new QLabel(parent);
  // Plain text, so names taken from the model are never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// ApprovalSheet

ApprovalSheet::ApprovalSheet(AppModel& model, QWidget* window) : SheetDialog(window), model_(model) {
  setObjectName(QStringLiteral("pelmora-approval-sheet"));
  question_ = textLabel(this, FontLoader::monospaceFont(17, QFont::Medium));
  // A fixed width, so TextBreaks can break the question against a known width.
  question_->setFixedWidth(kWidth - 48);
  content_->addWidget(question_);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  deny_ = new SheetButton(QString(), false, this);
  allow_ = new SheetButton(QString(), false, this);
  // Neither answer is the default: Return must never approve (or deny) a request.
  for (SheetButton* button : {deny_, allow_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    row->addWidget(button);
  }
  content_->addLayout(row);
  connect(deny_, &QAbstractButton::clicked, this, [this] { answer(false); });
  connect(allow_, &QAbstractButton::clicked, this, [this] { answer(true); });
  retranslate();
}

void ApprovalSheet::retranslate() {
  deny_->setText(L10n::tr("Weiger"));
  allow_->setText(L10n::tr("Sta één keer toe"));
  // The button sizes follow the length of the new text.
  deny_->updateGeometry();
  allow_->updateGeometry();
  sync();
}

QString ApprovalSheet::question() const { return question_->accessibleName(); }

void ApprovalSheet::sync() {
  const auto& active = model_.activeApproval();
  // With no active request, the last question stays on screen.
  if (!active) return;
  shown_ = active->id;
  const QString question =
      L10n::tr("approval.agent.question", SafeDisplay::text(QString::fromStdString(active->agentName), kDisplayLimit),
               SafeDisplay::text(QString::fromStdString(active->accountLabel), kDisplayLimit));
  question_->setAccessibleName(question);
  // The accessible name keeps the unbroken question, which question() returns; the label gets a
  // copy with break points that fits its width.
  question_->setText(TextBreaks::breakableWords(question, QFontMetricsF(question_->font()), question_->width()));
  // The sheet is placed again because the new text may change its height.
  if (isVisible()) place();
}

void ApprovalSheet::answer(bool approved) {
  // The request on screen at the moment of the press, whatever was shown before.
  if (const auto& active = model_.activeApproval()) model_.decideApproval(active->id, approved);
}

void ApprovalSheet::dismiss() {
  // dismissing_ marks the only path on which reject and close are let through; it is cleared again
  // once the base dismiss returns.
  dismissing_ = true;
  SheetDialog::dismiss();
  dismissing_ = false;
}

void ApprovalSheet::reject() {
  // Any other reject is swallowed, so the request cannot be left without an answer.
  if (dismissing_) QDialog::reject();
}

void ApprovalSheet::keyPressEvent(QKeyEvent* event) {
  // Escape, Return and Enter are accepted and dropped, so no key answers or closes the prompt.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      SheetDialog::keyPressEvent(event);
  }
}

void ApprovalSheet::closeEvent(QCloseEvent* event) {
  if (dismissing_) {
    SheetDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

// ---------------------------------------------------------------------------
// DeleteConfirmation

DeleteConfirmation::DeleteConfirmation(WindowState& root, QWidget* window)
    : DestructiveConfirmation(window), root_(root) {
  setObjectName(QStringLiteral("pelmora-delete-confirmation"));
  // Cancelling or closing clears the candidate, so the confirmation is not presented again.
  connect(this, &QDialog::rejected, this, [this] { root_.setDeleteCandidate(std::nullopt); });
  connect(this, &DestructiveConfirmation::confirmed, this, [this] {
    // The candidate is read at the moment of the press, deleted, and only then cleared.
    if (const auto candidate = root_.deleteCandidate()) root_.model().deleteAccount(*candidate);
    root_.setDeleteCandidate(std::nullopt);
  });
  sync();
}

void DeleteConfirmation::sync() {
  const auto& candidate = root_.deleteCandidate();
  // Falls back to a generic account label when no candidate is set.
  setTexts(L10n::tr("account.delete.confirm",
                    candidate ? QString::fromStdString(candidate->label()) : L10n::tr("Dit account")),
           L10n::tr("Annuleer"), L10n::tr("Verwijder account"));
}

// ---------------------------------------------------------------------------
// ErrorAlert

ErrorAlert::ErrorAlert(AppModel& model, QWidget* window) : SheetDialog(window), model_(model) {
  setObjectName(QStringLiteral("pelmora-error-alert"));
  content_->setSpacing(12);
  title_ = textLabel(this, FontLoader::monospaceFont(13, QFont::DemiBold));
  message_ = textLabel(this, Style::smallMono());
  title_->setFixedWidth(300);
  message_->setFixedWidth(300);
  content_->addWidget(title_);
  content_->addWidget(message_);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  ok_ = new SheetButton(QString(), false, this);
  // OK is the default button, so Return closes the alert.
  ok_->setDefault(true);
  row->addWidget(ok_);
  content_->addSpacing(6);
  content_->addLayout(row);
  connect(ok_, &QAbstractButton::clicked, this, &QDialog::accept);
  // Any end of the dialog clears the model's error; hides that must keep the error run with this
  // signal blocked.
  connect(this, &QDialog::finished, this, [this](int) { model_.setErrorMessage(std::nullopt); });
  sync();
}

QString ErrorAlert::title() const { return title_->text(); }
QString ErrorAlert::message() const { return message_->text(); }

void ErrorAlert::sync() {
  title_->setText(L10n::tr("Er ging iets mis"));
  ok_->setText(L10n::tr("OK"));
  const auto& error = model_.errorMessage();
  // A Dutch message that the chosen language's table knows shows translated.
  message_->setText(error ? L10n::tr(*error) : L10n::tr("Onbekende fout"));
  if (isVisible()) place();
}

// ---------------------------------------------------------------------------
// EditorSheet

EditorSheet::EditorSheet(WindowState& root, const EditorFactory& editor, const vostrand::UUID& requestID,
                         QWidget* window)
    : SheetDialog(window), requestID_(requestID) {
  setObjectName(QStringLiteral("pelmora-editor-sheet"));
  // The editor brings its own padding; only the sheet's hairline edge stays.
  content_->setContentsMargins(1, 1, 1, 1);
  // The QPointer lets a late dismiss find WindowState gone and do nothing.
  QPointer<WindowState> owner(&root);
  const vostrand::UUID id = requestID;
  auto dismiss = [owner, id] {
    // The editor is cleared only while it still shows this request, so a late dismiss from an old
    // sheet cannot close a newer one.
    if (owner && owner->editor() && owner->editor()->id == id) owner->setEditor(std::nullopt);
  };
  connect(this, &QDialog::rejected, this, dismiss);
  const auto& request = root.editor();
  // With no factory, or a factory that returns null, the sheet stays empty.
  if (editor) {
    editor_ = editor(root.model(), request ? request->account : std::nullopt, dismiss, this);
    if (editor_) content_->addWidget(editor_);
  }
}

// ---------------------------------------------------------------------------
// MainWindowSheets

MainWindowSheets::MainWindowSheets(WindowState& root, EditorFactory editor)
    : QObject(&root), root_(root), editorFactory_(std::move(editor)) {
  connect(&root_, &WindowState::editorChanged, this, &MainWindowSheets::syncEditor);
  connect(&root_, &WindowState::deleteCandidateChanged, this, &MainWindowSheets::syncDelete);
  connect(&root_.model(), &AppModel::activeApprovalChanged, this, &MainWindowSheets::syncApproval);
  connect(&root_.model(), &AppModel::errorMessageChanged, this, &MainWindowSheets::syncError);
}

MainWindowSheets::~MainWindowSheets() {
  // The sheets are parented to the window, not to this object, so they are deleted here; a sheet
  // that is already gone reads as null, and deleting null does nothing.
  for (QDialog* dialog : {static_cast<QDialog*>(editor_.data()), static_cast<QDialog*>(approval_.data()),
                          static_cast<QDialog*>(delete_.data()), static_cast<QDialog*>(error_.data())}) {
    delete dialog;
  }
}

bool MainWindowSheets::windowShown() const { return root_.isVisible(); }

void MainWindowSheets::sync() {
  // Runs all four checks in turn, so state held back while the window was hidden can be presented
  // with one call.
  syncEditor();
  syncApproval();
  syncDelete();
  syncError();
}

void MainWindowSheets::suspend() {
  // The approval sheet goes through dismiss, the only close it allows; the other sheets are hidden
  // with their signals blocked.
  if (approval_) approval_->dismiss();
  for (SheetDialog* dialog : {static_cast<SheetDialog*>(editor_.data()), static_cast<SheetDialog*>(delete_.data()),
                              static_cast<SheetDialog*>(error_.data())}) {
    // Hidden without the signals that would clear the state they show.
    if (dialog && dialog->isVisible()) {
      const QSignalBlocker blocker(dialog);
      dialog->hide();
    }
  }
}

void MainWindowSheets::retranslate() {
  if (approval_) approval_->retranslate();
  if (delete_) delete_->sync();
  if (error_) error_->sync();
}

void MainWindowSheets::syncEditor() {
  const auto& request = root_.editor();
  // The sheet is replaced when the request is cleared or its id changes.
  if (editor_ && (!request || editor_->requestID() != request->id)) {
    // A new request presents anew; a cleared one closes the sheet.
    EditorSheet* old = editor_;
    editor_ = nullptr;
    {
      // Blocked so that hiding does not emit rejected into the sheet's dismiss closure.
      const QSignalBlocker blocker(old);
      old->hide();
    }
    // Deleted later rather than at once, because this can run from the editor's own dismiss call
    // inside the old sheet.
    old->deleteLater();
  }
  if (!request || !windowShown()) return;
  if (!editor_) editor_ = new EditorSheet(root_, editorFactory_, request->id, root_.window());
  if (!editor_->isVisible()) editor_->show();
}

void MainWindowSheets::syncApproval() {
  if (!root_.model().activeApproval()) {
    // There is nothing to close, or a close is already pending.
    if (!approval_ || !approval_->isVisible() || approvalCloseScheduled_) return;
    // The next queued request usually follows in the same turn: close only if none came.
    approvalCloseScheduled_ = true;
    QPointer<MainWindowSheets> self(this);
    // A zero-delay timer runs after the current turn; the QPointer covers this object being
    // destroyed first.
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->approvalCloseScheduled_ = false;
      if (!self->root_.model().activeApproval() && self->approval_) self->approval_->dismiss();
    });
    return;
  }
  if (!windowShown()) return;
  // Created once when first needed and reused for every later request.
  if (!approval_) approval_ = new ApprovalSheet(root_.model(), root_.window());
  approval_->sync();
  if (!approval_->isVisible()) approval_->show();
}

void MainWindowSheets::syncDelete() {
  if (!root_.deleteCandidate()) {
    if (delete_) delete_->dismiss();
    return;
  }
  if (!windowShown()) return;
  if (!delete_) delete_ = new DeleteConfirmation(root_, root_.window());
  delete_->sync();
  if (!delete_->isVisible()) delete_->show();
}

void MainWindowSheets::syncError() {
  if (!root_.model().errorMessage()) {
    // Hidden with signals blocked, so finished does not fire and clear the error a second time.
    if (error_ && error_->isVisible()) {
      const QSignalBlocker blocker(error_.data());
      error_->hide();
    }
    return;
  }
  if (!windowShown()) return;
  if (!error_) error_ = new ErrorAlert(root_.model(), root_.window());
  // The texts are refreshed before showing, so the first placement fits them.
  error_->sync();
  if (!error_->isVisible()) error_->show();
}

}  // namespace pelmora
