#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>

namespace pelmora {

// The application's single-line text field: no border or background, in the
// small monospaced font, its text, placeholder and selection in the colours of
// the scheme it is drawn in (also under a fixed scheme, and while the scheme
// changes). A masked field (a password, a token, a recovery key, a connection
// string) shows dots, lets nothing be copied or dragged out of it and asks
// input methods to keep what is typed to themselves.
class AppTextField : public QLineEdit {
  Q_OBJECT

 public:
  enum class Kind { plain, masked };

  // A plain field; its placeholder and name are set as on any line edit.
  explicit AppTextField(QWidget* parent = nullptr);
  // `label` gives the field's label in the current language (asked again when
  // the language changes): its placeholder and the name it is read out by.
  AppTextField(Kind kind, std::function<QString()> label, QWidget* parent = nullptr);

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
