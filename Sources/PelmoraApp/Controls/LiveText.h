#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

#include "PelmoraApp/Controls/PaintedText.h"

namespace pelmora {

// A text of the pages in one of the theme's colours, looked up again whenever
// the interface language changes and on refresh().
class LiveText : public PaintedText {
 public:
  LiveText(std::function<QString()> text, QFont font, TextColor color, QWidget* parent = nullptr);
  void refresh();

 private:
  std::function<QString()> source_;
};

// A plain text button of the pages whose title follows the language.
class LiveButton : public TextButton {
 public:
  LiveButton(std::function<QString()> title, QFont font, TextColor color, QWidget* parent = nullptr);
  void refresh();

 private:
  std::function<QString()> source_;
};

}  // namespace pelmora
