/*
 * Shows a modal sheet for restoring one remote backup. It holds the backup's date, a hint that
 * depends on whether the model already has a recovery key, a masked key field, and Cancel and
 * Restore buttons. refresh enables Restore whenever a key is typed or the model has one, and it
 * runs again on typing and on each change to the model's key. Restoring hands the backup's id and
 * the typed text to the model, clears the field and dismisses the sheet; the model decides whether
 * the key fits.
 */
#include "PelmoraApp/CloudBackup/RestoreBackupSheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/LiveText.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

RestoreBackupSheet::RestoreBackupSheet(AppModel& model, const RemoteBackup& backup, QWidget* window)
    : SheetDialog(window), model_(model), backup_(backup) {
  setObjectName(QStringLiteral("pelmora-restore-backup-sheet"));
  setLocale(QLocale(AppLanguage::currentCode()));
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(0);

  auto* body = new QWidget(this);
  body->setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(0);

  column->addWidget(new LiveText([] { return L10n::tr("Backup herstellen."); }, FontLoader::monospaceFont(22),
                                 TextColor::primary, body));
  column->addSpacing(14);
  // Rendered once here; the languageChanged handler below renders it again.
  date_ = new PaintedText(L10n::dateTime(backup_.createdAt), Style::smallMono(), TextColor::muted, body);
  column->addWidget(date_);
  column->addSpacing(25);
  hint_ = new LiveText(
      [&model] {
        return model.cloudHasRecoveryKey() ? L10n::tr("Gebruik de sleutel op deze Mac, of voer een andere herstelsleutel in.")
                                           : L10n::tr("Voer de herstelsleutel in die bij deze backup hoort.");
      },
      Style::smallMono(), TextColor::muted, body);
  hint_->setWordWrap(true);
  column->addWidget(hint_);
  field_ = new AppTextField(AppTextField::Kind::masked, [] { return L10n::tr("Herstelsleutel"); }, body);
  column->addWidget(CloudBackupPage::spaced(field_, 14, 14, body));
  column->addWidget(new Hairline(body));
  column->addSpacing(12);
  column->addWidget(CloudBackupPage::caption(
      L10n::key("Bestaande sleutels blijven staan. Agentrechten worden niet overgenomen."), body));
  column->addSpacing(28);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  buttons->addStretch(1);
  cancel_ = new LiveButton([] { return L10n::tr("Annuleer"); }, Style::smallMono(), TextColor::muted, body);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_);
  buttons->addSpacing(16);
  restore_ = new LiveButton([] { return L10n::tr("Herstel ↗"); }, Style::smallMono(), TextColor::accent, body);
  connect(restore_, &QAbstractButton::clicked, this, &RestoreBackupSheet::restore);
  buttons->addWidget(restore_);
  column->addLayout(buttons);
  content_->addWidget(body);

  connect(field_, &QLineEdit::textChanged, this, &RestoreBackupSheet::refresh);
  // Both the hint's wording and the button's state depend on cloudHasRecoveryKey, so both follow
  // its change.
  connect(&model_, &AppModel::cloudHasRecoveryKeyChanged, this, [this] {
    hint_->refresh();
    refresh();
  });
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    // Keeps the sheet's locale in step with the app language, as at construction.
    setLocale(QLocale(AppLanguage::currentCode()));
    date_->setText(L10n::dateTime(backup_.createdAt));
  });
  refresh();
}

QString RestoreBackupSheet::recoveryKey() const { return field_->text(); }

void RestoreBackupSheet::refresh() {
  // A typed key is never judged here: even spaces leave the decision to the model.
  restore_->setEnabled(!field_->text().isEmpty() || model_.cloudHasRecoveryKey());
}

void RestoreBackupSheet::restore() {
  // Repeats refresh's condition, so restore does nothing with an empty field and no stored key.
  if (!restore_->isEnabled()) return;
  model_.restoreCloudBackup(backup_.id, field_->text());
  // Cleared after the key is handed over, so recoveryKey() returns empty from then on.
  field_->clear();
  dismiss();
}

}  // namespace pelmora
