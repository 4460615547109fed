#pragma once

#include <QDialog>
#include <QString>

#include <optional>

namespace pelmora {

class EditorTextButton;
class PaintedText;

// "QR-code niet herkend" with the editor's warning and OK, over the editor's
// sheet. Every way of closing it (OK, Return, Escape) ends it the same way:
// the dialog finishes and the editor forgets the warning.
class QRWarningAlert : public QDialog {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kTopOffset = 40;

  explicit QRWarningAlert(QWidget* sheet);

  // The warning as stored by the editor (a key or a formatted text); none
  // while it closes.
  void setWarning(const std::optional<QString>& warning);
  QString title() const;
  QString message() const;
  EditorTextButton* okButton() const { return ok_; }
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void place();

  PaintedText* title_;
  PaintedText* message_;
  EditorTextButton* ok_;
};

}  // namespace pelmora
