#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>

namespace pelmora {

// A single-line text field of the cloud pages: no border or background, in the
// small monospaced font, its label shown as the placeholder and read out as
// its name. A masked field (a connection string, a token, a password, a
// recovery key) shows dots, lets nothing be copied or dragged out of it and
// asks input methods to keep what is typed to themselves. Return does nothing.
class CloudTextField : public QLineEdit {
  Q_OBJECT

 public:
  enum class Kind { plain, masked };

  // `label` gives the label in the current language; it is asked again when
  // the language changes.
  CloudTextField(Kind kind, std::function<QString()> label, QWidget* parent = nullptr);

  bool isMasked() const { return kind_ == Kind::masked; }
  // Sets the text unless it already is that, so that typing keeps its cursor.
  void showText(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyColors();
  void applyLabel();

  Kind kind_;
  std::function<QString()> label_;
};

}  // namespace pelmora
