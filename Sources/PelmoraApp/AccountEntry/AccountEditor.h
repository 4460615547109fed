#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "PelmoraApp/AccountEntry/AccountEditorState.h"
#include "PelmoraApp/AccountEntry/CameraSheet.h"
#include "PelmoraApp/AccountEntry/QRWarningAlert.h"
#include "VostrandCore/Accounts/OTPAccount.h"

namespace pelmora {

class AppModel;
class AppSelect;
class EditorTextButton;
class LinkSection;
class ManualSection;
class PaintedText;
class TransitionHolder;

// Asks the user for one image file over `parent`; calls `done` once when the
// picker closes, with the file's path or none when it was cancelled.
using ImagePicker = std::function<void(QWidget* parent, std::function<void(std::optional<QString> path)> done)>;

// What the editor reaches outside the window. Empty members get the
// application's own: the camera scanner sheet, the desktop's file dialog, the
// system clipboard.
struct AccountEditorServices {
  CameraSheetFactory camera;
  ImagePicker pickImage;
  std::function<QString()> pasteboardText;
};

// The sheet in which the user adds an account (from a link, a QR image, the
// camera or an authenticator export, or typed by hand) or edits one. It holds
// an AccountEditorState and shows it; every change goes through change(),
// which redraws. It stores nothing itself: saving goes through the model, and
// the sheet closes (through `dismiss`) only when the model reports success or
// the user cancels.
//
// Return does one thing: in the link field it hands the field's text to the
// intake; in the other text fields and elsewhere in the sheet it presses the
// primary button while that is enabled. Escape cancels.
class AccountEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 450;
  static constexpr int kPadding = 28;
  static constexpr int kBackSpace = 22;
  static constexpr int kTitleSpace = 26;
  static constexpr int kLabelSpace = 23;
  static constexpr int kValidationSpace = 12;
  static constexpr int kRuleSpace = 31;
  static constexpr int kFooterSpace = 18;
  static constexpr int kFooterSpacing = 18;
  static constexpr int kLabelSelectMaxWidth = 210;
  static constexpr int kTitleSize = 23;
  static constexpr int kAppearMs = 240;
  static constexpr int kModeMs = 200;
  static constexpr int kCameraHandOffMs = 250;

  AccountEditor(AppModel& model, std::optional<vostrand::OTPAccount> existing, std::function<void()> dismiss,
                QWidget* parent = nullptr, AccountEditorServices services = {});
  ~AccountEditor() override;

  AccountEditorState& state() { return state_; }
  const AccountEditorState& state() const { return state_; }

  // Applies an edit to the state and shows the result.
  void change(const std::function<void(AccountEditorState&)>& edit);
  // Shows the state (also after a change of language or labels).
  void sync();

  // ---- Actions of the sheet ----
  // Animated switch between the sections.
  void setMode(AccountEditorState::Mode mode);
  // The primary button (also Return): saves when it can, and closes on success.
  void defaultAction();
  // "Annuleer" (also Escape): closes without saving.
  void cancel();
  // "QR-afbeelding": the file picker, then every QR code of the picked image.
  void pickImage();
  // "Scan met camera": the camera sheet over the editor; its first scan closes
  // it and reaches the intake a quarter of a second later.
  void openCamera();
  // "Plak ↗": the clipboard's text into the intake.
  void paste();

  // ---- Parts, for the sheet and for tests ----
  const PaintedText* titleText() const { return title_; }
  EditorTextButton* backButton() const { return back_; }
  LinkSection* linkSection() const { return link_; }
  ManualSection* manualSection() const { return manual_; }
  AppSelect* labelSelect() const { return labelSelect_; }
  bool labelRowShown() const;
  const PaintedText* validationText() const { return validation_; }
  bool validationShown() const;
  EditorTextButton* cancelButton() const { return cancel_; }
  EditorTextButton* primaryButton() const { return primary_; }
  QRWarningAlert* qrAlert() const { return alert_; }
  QDialog* cameraSheet() const { return camera_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncAlert();
  void syncLabels();
  void closeCamera();

  AccountEditorState state_;
  std::function<void()> dismiss_;
  AccountEditorServices services_;

  TransitionHolder* body_;
  QWidget* backBox_;
  EditorTextButton* back_;
  PaintedText* title_;
  TransitionHolder* linkHolder_;
  TransitionHolder* manualHolder_;
  LinkSection* link_;
  ManualSection* manual_;
  QWidget* labelBox_;
  PaintedText* labelCaption_;
  AppSelect* labelSelect_;
  QWidget* validationBox_;
  PaintedText* validation_;
  EditorTextButton* cancel_;
  EditorTextButton* primary_;

  QPointer<QRWarningAlert> alert_;
  QPointer<QDialog> camera_;
  QPointer<QWidget> filteredWindow_;
  std::optional<AccountEditorState::Mode> shownMode_;
  bool appeared_ = false;
  bool syncing_ = false;
};

}  // namespace pelmora
