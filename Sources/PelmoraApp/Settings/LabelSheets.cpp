/*
 * Puts the label editor in a sheet dialog and runs the confirmation before a label is deleted,
 * both working through the settings page's state. The sheet keeps the request id it was opened
 * for. When it is dismissed or rejected, it clears the page's editor request only if that request
 * still has the same id. The confirmation reads the page's delete candidate, deletes it through
 * the model when confirmed, and clears the candidate either way. Its texts are rebuilt whenever
 * the language changes.
 */
#include "PelmoraApp/Settings/LabelSheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/LabelEditor.h"
#include "PelmoraApp/Settings/SettingsPage.h"

namespace pelmora {

LabelEditorSheet::LabelEditorSheet(SettingsPage& page, const vostrand::UUID& requestID, std::optional<KeyLabel> label,
                                   QWidget* window)
    : SheetDialog(window), requestID_(requestID) {
  setObjectName(QStringLiteral("pelmora-label-editor-sheet"));
  setLocale(QLocale(AppLanguage::currentCode()));
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(0);
  editor_ = new LabelEditor(page.model(), std::move(label), this);
  content_->addWidget(editor_);
  // A guarded pointer, so the close handler does nothing if the page is destroyed before the
  // sheet's signals fire.
  QPointer<SettingsPage> owner(&page);
  const vostrand::UUID id = requestID;
  auto close = [owner, id] {
    // A newer request may have replaced this one in the meantime; comparing ids keeps this sheet's
    // closing from clearing that newer request.
    if (owner && owner->editor() && owner->editor()->id == id) owner->setEditor(std::nullopt);
  };
  connect(editor_, &LabelEditor::dismissed, this, close);
  // Rejection covers closing the dialog itself, such as with Escape, without going through the
  // editor's dismissed signal.
  connect(this, &QDialog::rejected, this, close);
}

void LabelEditorSheet::showEvent(QShowEvent* event) {
  SheetDialog::showEvent(event);
  // Ready for typing the name.
  editor_->nameField()->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------

LabelDeleteConfirmation::LabelDeleteConfirmation(SettingsPage& page, QWidget* window)
    : DestructiveConfirmation(window), page_(page) {
  setObjectName(QStringLiteral("pelmora-label-delete-confirmation"));
  connect(this, &QDialog::rejected, this, [this] { page_.setDeleteCandidate(std::nullopt); });
  connect(this, &DestructiveConfirmation::confirmed, this, [this] {
    // Without a candidate nothing is deleted, but the candidate is still cleared on the next line.
    if (const auto candidate = page_.deleteCandidate()) page_.model().deleteLabel(candidate->id);
    page_.setDeleteCandidate(std::nullopt);
  });
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &LabelDeleteConfirmation::sync);
  sync();
}

void LabelDeleteConfirmation::sync() {
  const auto& candidate = page_.deleteCandidate();
  setTexts(L10n::tr("label.delete.confirm", candidate ? candidate->name : QString()), L10n::tr("Annuleer"),
           L10n::tr("Verwijder label"));
}

}  // namespace pelmora
