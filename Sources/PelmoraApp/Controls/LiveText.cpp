/*
 * Two widgets, a painted text and a text button, hold a function that gives their text. They call
 * it once to build themselves and call it again through refresh whenever Preferences reports a
 * language change. A null function gives an empty text, which refresh then leaves as it is.
 */
#include "PelmoraApp/Controls/LiveText.h"

#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

LiveText::LiveText(std::function<QString()> text, QFont font, TextColor color, QWidget* parent)
    : PaintedText(text ? text() : QString(), std::move(font), color, parent), source_(std::move(text)) {
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &LiveText::refresh);
}

void LiveText::refresh() {
  if (source_) setText(source_());
}

LiveButton::LiveButton(std::function<QString()> title, QFont font, TextColor color, QWidget* parent)
    : TextButton(title ? title() : QString(), std::move(font), color, parent), source_(std::move(title)) {
  connect(&Preferences::standard(), &Preferences::languageChanged, this, &LiveButton::refresh);
}

void LiveButton::refresh() {
  if (source_) setTitle(source_());
}

}  // namespace pelmora
