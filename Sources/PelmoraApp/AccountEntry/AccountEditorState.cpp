/*
 * Holds the rules behind the account sheet. Texts from a link, QR image, camera or clipboard pass
 * through acceptPayload(), which sorts them into a recognised account, a page of a Google
 * Authenticator export collected in MigrationCollection, or a warning. canSave() decides from the
 * mode and entered fields whether the primary button is active. save() then either imports the
 * selected export accounts or builds one OTPAccount and stores it and its label through AppModel.
 */
#include "PelmoraApp/AccountEntry/AccountEditorState.h"

#include "PelmoraApp/AccountEntry/QRImageReader.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/GoogleMigrationError.h"
#include "VostrandCore/Accounts/TOTPError.h"

namespace pelmora {

using vostrand::GoogleMigrationBatch;
using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// The scheme of an export link as the link field recognises it while typing.
const QString kExportPrefix = QStringLiteral("otpauth-migration://");

// Only TOTPError is turned into none; any other exception from OTPAccount::fromURI propagates.
std::optional<OTPAccount> accountFromLink(const QString& text) {
  try {
    return OTPAccount::fromURI(text.toStdString());
  } catch (const vostrand::TOTPError&) {
    return std::nullopt;
  }
}

}  // namespace

// Editing opens in manual mode with the stored fields copied, but the secret stays empty, so
// canSave() and saveAccount() keep the stored key unless a new one is typed.
AccountEditorState::AccountEditorState(AppModel& model, std::optional<OTPAccount> existing)
    : model_(model), existing_(std::move(existing)), mode_(existing_ ? Mode::manual : Mode::link) {
  if (!existing_) return;
  issuer_ = QString::fromStdString(existing_->issuer);
  name_ = QString::fromStdString(existing_->name);
  algorithm_ = existing_->algorithm;
  digits_ = existing_->digits;
  period_ = existing_->period;
  agentAccess_ = existing_->agentAccess;
  const auto& assignments = model_.labelAssignments();
  // Label assignments are keyed by the account's UUID text; an account with no entry starts with
  // no label.
  const auto found = assignments.find(QString::fromStdString(existing_->id.uuidString()));
  if (found != assignments.end()) selectedLabelID_ = found->second;
}

void AccountEditorState::setMode(Mode mode) {
  mode_ = mode;
  validationError_.reset();
}

void AccountEditorState::setURI(const QString& text) {
  uri_ = text;
  // An empty text keeps the recognised link, so clearing the field after acceptPayload() does not
  // lose it.
  if (!text.isEmpty()) parsedLink_.reset();
  // This prefix check is case-sensitive. Only an export that parses completely is taken at once,
  // and acceptPayload() then parses it a second time.
  if (!text.startsWith(kExportPrefix)) return;
  try {
    (void)GoogleMigrationBatch::fromURI(text.toStdString());
  } catch (const vostrand::GoogleMigrationError&) {
    // Still being typed, or not an export: Return lets the intake say why.
    return;
  }
  acceptPayload(text);
}

void AccountEditorState::acceptPayload(const QString& payload) {
  const QString trimmed = payload.trimmed();
  if (trimmed.isEmpty()) {
    qrWarning_ = QString::fromUtf8(L10n::key("Er is geen QR-code of link om te importeren."));
    return;
  }
  // Compared lower-cased, so "OTPAUTH-MIGRATION:" is accepted here even though setURI() would not
  // take it while typing.
  if (trimmed.toLower().startsWith(QLatin1String("otpauth-migration:"))) {
    if (editing()) {
      // An export adds accounts; it has no place in the sheet of one account.
      qrWarning_ = QString::fromUtf8(L10n::key("Open het plusje om een Google Authenticator-export te importeren."));
      return;
    }
    try {
      acceptMigration(GoogleMigrationBatch::fromURI(trimmed.toStdString()));
    } catch (const vostrand::GoogleMigrationError& error) {
      qrWarning_ = QString::fromUtf8(error.what());
    }
    return;
  }
  auto account = accountFromLink(trimmed);
  if (!account) {
    qrWarning_ = QString::fromUtf8(
        L10n::key("Deze QR bevat geen ondersteunde 2FA-sleutel. Kies een instel-QR of Google Authenticator-export."));
    return;
  }
  // Once export pages are being collected, a single-account link is refused rather than mixed in.
  if (!migration_.empty()) {
    qrWarning_ = QString::fromUtf8(
        L10n::key("Scan de volgende Google-QR uit dezelfde export, of kies ‘Opnieuw beginnen’."));
    return;
  }
  parsedLink_ = std::move(account);
  uri_.clear();
  mode_ = Mode::link;
  validationError_.reset();
}

void AccountEditorState::acceptMigration(const GoogleMigrationBatch& page) {
  // accept() returns a refusal reason or none; a refused page leaves the collection and the URI
  // text unchanged.
  if (const auto refusal = migration_.accept(page)) {
    qrWarning_ = QString::fromUtf8(MigrationCollection::warning(*refusal));
    return;
  }
  uri_.clear();
  validationError_.reset();
}

void AccountEditorState::importQR(const QString& path) {
  const QRImageReading reading = QRImageReader::read(path);
  if (reading.error) {
    // The reader's error is translated first and then inserted into the formatted message.
    qrWarning_ = L10n::tr("qr.image.read.error", L10n::tr(*reading.error));
    return;
  }
  if (reading.payloads.isEmpty()) {
    qrWarning_ = QString::fromUtf8(L10n::key("In deze afbeelding is geen QR-code gevonden."));
    return;
  }
  // Each payload goes through the intake in turn. qrWarning_ holds one message, so a later warning
  // replaces an earlier one.
  for (const QString& payload : reading.payloads) acceptPayload(payload);
}

void AccountEditorState::resetMigration() {
  migration_.reset();
  validationError_.reset();
}

std::optional<OTPAccount> AccountEditorState::uriPreview() const {
  if (parsedLink_) return parsedLink_;
  return accountFromLink(uri_);
}

bool AccountEditorState::canSave() const {
  if (mode_ == Mode::link) {
    // With export pages present, saving needs at least one selected account; otherwise the
    // recognised link or the field text must read as an account.
    if (!migration_.empty()) return !migration_.selection().empty();
    return uriPreview().has_value();
  }
  if (name_.trimmed().isEmpty()) return false;
  const bool keepsStoredKey = secret_.isEmpty() && editing();
  // A new account always needs a key that decodes as Base32; an edit may leave it empty.
  if (!keepsStoredKey && !vostrand::Base32::decode(secret_.toStdString())) return false;
  // The period must be 5 to 300 seconds inclusive, so 4 disables saving and 300 allows it.
  return period_ >= 5 && period_ <= 300;
}

bool AccountEditorState::keyWarning() const {
  // An empty key gives no warning, only a typed one that fails to decode.
  return !secret_.isEmpty() && !vostrand::Base32::decode(secret_.toStdString());
}

QString AccountEditorState::title() const {
  if (editing()) return L10n::tr("Account bewerken.");
  return mode_ == Mode::manual ? L10n::tr("Handmatig toevoegen.") : L10n::tr("Account toevoegen.");
}

QString AccountEditorState::primaryTitle() const {
  if (importsExport()) {
    const auto count = static_cast<long long>(migration_.selection().size());
    // The count is the selected accounts. The partial title is used while the collection reports
    // not all pages received.
    return migration_.complete() ? L10n::tr("accounts.import.button", count)
                                 : L10n::tr("accounts.import.button.partial", count);
  }
  return editing() ? L10n::tr("Bewaar ↗") : L10n::tr("Toevoegen ↗");
}

bool AccountEditorState::save() { return importsExport() ? saveExport() : saveAccount(); }

bool AccountEditorState::saveExport() {
  const std::vector<OTPAccount> chosen = migration_.selectedAccounts();
  if (chosen.empty()) return false;
  const auto added = model_.importAccounts(chosen, selectedLabelID_);
  // No result means the model failed and reports it itself. Zero means every chosen key was
  // already stored, which keeps the sheet open with a message.
  if (!added) return false;
  if (*added == 0) {
    validationError_ = QString::fromUtf8(L10n::key("Deze sleutels staan al in Pelmora."));
    return false;
  }
  return true;
}

bool AccountEditorState::saveAccount() {
  // Editing keeps the account's identifier; adding makes a new one.
  const UUID id = existing_ ? existing_->id : UUID::random();
  std::optional<OTPAccount> account;
  try {
    if (mode_ == Mode::manual) {
      // Uses the typed key, else the stored key while editing, else an empty key. A key the
      // constructor rejects becomes the validation message through the catch below.
      const std::string key = !secret_.isEmpty() ? secret_.toStdString() : existing_ ? existing_->secret : std::string();
      account.emplace(id, issuer_.toStdString(), name_.toStdString(), key, algorithm_, digits_, period_,
                      agentAccess_);
    } else {
      const OTPAccount parsed = parsedLink_ ? *parsedLink_ : OTPAccount::fromURI(uri_.toStdString());
      // From a link, the link's fields are used, but agent access comes from the sheet.
      account.emplace(id, parsed.issuer, parsed.name, parsed.secret, parsed.algorithm, parsed.digits, parsed.period,
                      agentAccess_);
    }
  } catch (const vostrand::TOTPError& error) {
    validationError_ = QString::fromUtf8(error.what());
    return false;
  }
  // save() returns the stored account, and the label is set on that one.
  const auto stored = model_.save(*account, editing());
  if (!stored) return false;
  model_.setLabel(selectedLabelID_, *stored);
  return true;
}

}  // namespace pelmora
