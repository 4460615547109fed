#include "PelmoraApp/CloudBackup/CloudTextField.h"

#include <QEvent>
#include <QPalette>

#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

CloudTextField::CloudTextField(Kind kind, std::function<QString()> label, QWidget* parent)
    : QLineEdit(parent), kind_(kind), label_(std::move(label)) {
  setFrame(false);
  setFont(Style::smallMono());
  setAutoFillBackground(false);
  setTextMargins(0, 0, 0, 0);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  if (kind_ == Kind::masked) {
    // Password mode also keeps copy, cut and dragging away from the text.
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
    setContextMenuPolicy(Qt::NoContextMenu);
  } else {
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  }
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &CloudTextField::applyLabel);
  applyLabel();
  applyColors();
}

void CloudTextField::showText(const QString& text) {
  if (this->text() != text) setText(text);
}

void CloudTextField::applyLabel() {
  const QString label = label_ ? label_() : QString();
  setPlaceholderText(label);
  setAccessibleName(label);
}

void CloudTextField::applyColors() {
  const ThemeColors c = Theme::colorsFor(this);
  QPalette palette = this->palette();
  if (palette.color(QPalette::Text) == c.text && palette.color(QPalette::PlaceholderText) == c.muted) return;
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, c.text);
  palette.setColor(QPalette::PlaceholderText, c.muted);
  palette.setColor(QPalette::Highlight, Theme::withOpacity(c.accent, 0.25));
  palette.setColor(QPalette::HighlightedText, c.text);
  setPalette(palette);
}

void CloudTextField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::ParentChange) applyColors();
}

void CloudTextField::paintEvent(QPaintEvent* event) {
  applyColors();
  QLineEdit::paintEvent(event);
}

}  // namespace pelmora
