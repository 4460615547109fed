#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "PelmoraApp/AccountEntry/MigrationCollection.h"
#include "VostrandCore/Accounts/GoogleMigrationBatch.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Accounts/OTPAlgorithm.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

class AppModel;

// The account editor's state and rules, without widgets: what the sheet holds
// while the user adds an account (from a link, a QR image, the camera or the
// pages of an authenticator export) or edits one, whether it can be saved,
// and saving through the model. Nothing is stored before save(); dropping the
// state forgets everything.
//
// Texts that the sheet shows from here (titles, warnings, messages) are string
// table keys or already formatted texts; the sheet passes them through
// L10n::tr when it draws, so a change of language reaches them.
class AccountEditorState {
 public:
  enum class Mode { link, manual };

  // Adding when `existing` is none, else editing it.
  AccountEditorState(AppModel& model, std::optional<vostrand::OTPAccount> existing);

  AppModel& model() const { return model_; }
  const std::optional<vostrand::OTPAccount>& existing() const { return existing_; }
  bool editing() const { return existing_.has_value(); }

  // ---- What the user entered ----
  Mode mode() const { return mode_; }
  // Switches the section; keeps everything typed, the recognised link and the
  // export pages, and clears the validation message.
  void setMode(Mode mode);

  const QString& uri() const { return uri_; }
  // The link field's text changed: a non-empty text drops the recognised link
  // (the field is followed from now on); a text that is exactly an export link
  // ("otpauth-migration://", as typed) that reads is taken at once.
  void setURI(const QString& text);
  // Return in the link field.
  void submitURI() { acceptPayload(uri_); }
  const std::optional<vostrand::OTPAccount>& parsedLink() const { return parsedLink_; }

  const QString& issuer() const { return issuer_; }
  void setIssuer(const QString& text) { issuer_ = text; }
  const QString& name() const { return name_; }
  void setName(const QString& text) { name_ = text; }
  // Empty while editing keeps the stored key.
  const QString& secret() const { return secret_; }
  void setSecret(const QString& text) { secret_ = text; }
  vostrand::OTPAlgorithm algorithm() const { return algorithm_; }
  void setAlgorithm(vostrand::OTPAlgorithm algorithm) { algorithm_ = algorithm; }
  std::int64_t digits() const { return digits_; }
  void setDigits(std::int64_t digits) { digits_ = digits; }
  std::int64_t period() const { return period_; }
  void setPeriod(std::int64_t seconds) { period_ = seconds; }
  const std::optional<vostrand::UUID>& selectedLabelID() const { return selectedLabelID_; }
  void setSelectedLabelID(std::optional<vostrand::UUID> id) { selectedLabelID_ = id; }
  bool agentAccess() const { return agentAccess_; }

  bool advanced() const { return advanced_; }
  void setAdvanced(bool open) { advanced_ = open; }
  bool revealSecret() const { return revealSecret_; }
  void setRevealSecret(bool reveal) { revealSecret_ = reveal && !editing(); }
  bool importingImage() const { return importingImage_; }
  void setImportingImage(bool open) { importingImage_ = open; }
  bool showingCamera() const { return showingCamera_; }
  void setShowingCamera(bool open) { showingCamera_ = open; }
  const std::optional<QString>& hoveredQRSource() const { return hoveredQRSource_; }
  void setHoveredQRSource(std::optional<QString> title) { hoveredQRSource_ = std::move(title); }

  // ---- Messages ----
  // The QR warning alert's message; the alert clears it when it closes.
  const std::optional<QString>& qrWarning() const { return qrWarning_; }
  void clearQRWarning() { qrWarning_.reset(); }
  // The message under the form.
  const std::optional<QString>& validationError() const { return validationError_; }

  // ---- Texts from outside ----
  // A scanned, pasted or submitted text: an otpauth link becomes the recognised
  // account, an export link a page of the export, anything else a warning.
  void acceptPayload(const QString& payload);
  // An export page that read: collected, or refused with a warning.
  void acceptMigration(const vostrand::GoogleMigrationBatch& page);
  // Every QR code of an image file, in the order found, through acceptPayload.
  void importQR(const QString& path);

  // ---- The export ----
  const MigrationCollection& migration() const { return migration_; }
  void setMigrationSelected(const vostrand::UUID& id, bool selected) { migration_.setSelected(id, selected); }
  // "Opnieuw beginnen": forgets the pages and the selection.
  void resetMigration();

  // ---- Derived ----
  // The recognised link, else what the link field's text reads as, else none.
  std::optional<vostrand::OTPAccount> uriPreview() const;
  // Whether the primary button is enabled.
  bool canSave() const;
  // A key that is typed but does not decode.
  bool keyWarning() const;
  // The header's title and the primary button's title, in the interface language.
  QString title() const;
  QString primaryTitle() const;
  // Whether the primary button imports the export (link mode with pages).
  bool importsExport() const { return mode_ == Mode::link && !migration_.empty(); }

  // ---- Saving ----
  // The primary button. True when the sheet is done and closes; false keeps it
  // open (a message, or the model's own error alert, says why).
  bool save();

 private:
  bool saveExport();
  bool saveAccount();

  AppModel& model_;
  const std::optional<vostrand::OTPAccount> existing_;
  Mode mode_;
  QString uri_;
  std::optional<vostrand::OTPAccount> parsedLink_;
  QString issuer_;
  QString name_;
  QString secret_;
  vostrand::OTPAlgorithm algorithm_ = vostrand::OTPAlgorithm::sha1;
  std::int64_t digits_ = 6;
  std::int64_t period_ = 30;
  std::optional<vostrand::UUID> selectedLabelID_;
  bool agentAccess_ = false;
  bool advanced_ = false;
  bool revealSecret_ = false;
  bool importingImage_ = false;
  bool showingCamera_ = false;
  std::optional<QString> qrWarning_;
  MigrationCollection migration_;
  std::optional<QString> validationError_;
  std::optional<QString> hoveredQRSource_;
};

}  // namespace pelmora
