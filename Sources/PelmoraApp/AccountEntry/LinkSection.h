#pragma once

#include <QWidget>

namespace pelmora {

class AccountEditor;
class EditorLineEdit;
class EditorTextButton;
class MigrationPreview;
class PaintedText;
class QRSourceButton;

// The editor's link mode: the QR image and camera buttons, the export being
// collected, the masked link field with its paste button and the line that
// says whether the link reads, and the way to typing the key by hand.
class LinkSection : public QWidget {
 public:
  static constexpr int kSourceSpacing = 10;
  static constexpr int kPreviewSpace = 21;
  static constexpr int kCaptionSpaceAbove = 28;
  static constexpr int kCaptionSpaceBelow = 12;
  static constexpr int kLinkRowSpacing = 12;
  static constexpr int kStatusSpace = 13;
  static constexpr int kManualSpace = 25;

  explicit LinkSection(AccountEditor& editor, QWidget* parent = nullptr);

  // Shows the editor's state.
  void sync();

  QRSourceButton* imageButton() const { return image_; }
  QRSourceButton* cameraButton() const { return camera_; }
  MigrationPreview* preview() const { return preview_; }
  EditorLineEdit* linkField() const { return field_; }
  EditorTextButton* pasteButton() const { return paste_; }
  // The recognised-link line; hidden while there is none.
  const PaintedText* status() const { return status_; }
  bool statusShown() const;
  EditorTextButton* manualButton() const { return manual_; }

 private:
  AccountEditor& editor_;
  QRSourceButton* image_;
  QRSourceButton* camera_;
  QWidget* previewBox_;
  MigrationPreview* preview_;
  PaintedText* caption_;
  EditorLineEdit* field_;
  EditorTextButton* paste_;
  QWidget* statusBox_;
  PaintedText* status_;
  EditorTextButton* manual_;
};

}  // namespace pelmora
