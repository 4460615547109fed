#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Look/Theme.h"

class QTextLayout;

namespace pelmora {

// Which of the theme's colours a text is drawn in.
enum class TextColor { primary, muted, accent };

QColor textColor(const QWidget* widget, TextColor role);

// A line of plain text painted in one of the theme's colours (it follows the
// scheme as it changes); optionally wrapped onto as many lines as it needs,
// breaking inside a word only where the word alone is wider than a line.
// The text is never read as markup. Accessibility reads the text itself.
class PaintedText : public QWidget {
 public:
  PaintedText(QString text, QFont font, TextColor color, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(TextColor color);
  void setWordWrap(bool wrap);
  // Extra horizontal space kept free on either side.
  void setLetterSpacing(double spacing);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;
  // Where each line of the wrapped text lies at the present width (its ink
  // as far as the glyphs advance), top to bottom, with the text it shows.
  struct Line {
    QRectF rect;
    QString text;
  };
  std::vector<Line> wrappedLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont shownFont() const;
  // The wrapped text laid out at `width`, lines placed from the top.
  void layOut(QTextLayout& layout, double width) const;

  QString text_;
  QFont font_;
  TextColor color_;
  bool wrap_ = false;
  double letterSpacing_ = 0;
};

// A button in the plain style whose label is one line of text in one of the
// theme's colours, dimmed while disabled.
class TextButton : public AppPlainButton {
 public:
  static constexpr double kDisabledOpacity = 0.45;

  TextButton(QString title, QFont font, TextColor color, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  const QString& title() const { return title_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QString accessibleLabel() const override { return accessibleName().isEmpty() ? title_ : accessibleName(); }

 protected:
  void paintControl(QPainter& painter) override;

 private:
  QString title_;
  QFont font_;
  TextColor color_;
};

// A 1-point rule in the hairline colour.
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pelmora
