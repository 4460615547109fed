#include "PelmoraApp/Controls/AppTextField.h"

#include <QEvent>
#include <QPalette>

#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

AppTextField::AppTextField(QWidget* parent) : AppTextField(Kind::plain, nullptr, parent) {}

AppTextField::AppTextField(Kind kind, std::function<QString()> label, QWidget* parent)
    : QLineEdit(parent), kind_(kind), label_(std::move(label)) {
  setFrame(false);
  setFont(Style::smallMono());
  setAutoFillBackground(false);
  setTextMargins(0, 0, 0, 0);
  if (kind_ == Kind::masked) {
    // Password mode also keeps copy, cut and dragging away from the text.
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
    setContextMenuPolicy(Qt::NoContextMenu);
  } else {
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  }
  if (label_) {
    connect(&Preferences::standard(), &Preferences::languageChanged, this, &AppTextField::applyLabel);
    applyLabel();
  }
  applyColors();
}

void AppTextField::showText(const QString& text) {
  if (this->text() != text) setText(text);
}

void AppTextField::applyLabel() {
  const QString label = label_();
  setPlaceholderText(label);
  setAccessibleName(label);
}

void AppTextField::applyColors() {
  const ThemeColors c = Theme::colorsFor(this);
  QPalette palette = this->palette();
  if (palette.color(QPalette::Text) == c.text && palette.color(QPalette::PlaceholderText) == c.muted) return;
  // No panel of its own: the page or sheet shows through.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, c.text);
  palette.setColor(QPalette::PlaceholderText, c.muted);
  palette.setColor(QPalette::Highlight, Theme::withOpacity(c.accent, 0.25));
  palette.setColor(QPalette::HighlightedText, c.text);
  setPalette(palette);
}

void AppTextField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  // A new parent can bring a fixed scheme with it.
  if (event->type() == QEvent::ParentChange) applyColors();
}

void AppTextField::paintEvent(QPaintEvent* event) {
  // The scheme can change under the field (the appearance, a fixed scheme set
  // on a page around it) without telling it: the colours are checked as it draws.
  applyColors();
  QLineEdit::paintEvent(event);
}

}  // namespace pelmora
