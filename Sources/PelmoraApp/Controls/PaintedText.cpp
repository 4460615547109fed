/*
 * Widgets that paint text in theme colours: PaintedText for a label that elides to one line or
 * wraps, TextButton for a one-line button, and Hairline for a one-pixel rule. Colours are looked
 * up from the widget's scheme on each paint. In PaintedText, layOut is shared by heightForWidth,
 * wrappedLines and paintEvent, so the measured height, the reported lines and the drawn text come
 * from the same layout, all in shownFont with its letter spacing.
 */
#include "PelmoraApp/Controls/PaintedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "PelmoraApp/Look/TextBreaks.h"

namespace pelmora {

QColor textColor(const QWidget* widget, TextColor role) {
  const ThemeColors c = Theme::colorsFor(widget);
  switch (role) {
    case TextColor::primary: return c.text;
    case TextColor::muted: return c.muted;
    case TextColor::accent: return c.accent;
  }
  // Reached only for a value outside the enum, which falls back to the primary text colour.
  return c.text;
}

PaintedText::PaintedText(QString text, QFont font, TextColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
  setAccessibleName(text_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PaintedText::setText(const QString& text) {
  // An unchanged text causes no relayout.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void PaintedText::setColor(TextColor color) {
  color_ = color;
  update();
}

void PaintedText::setWordWrap(bool wrap) {
  wrap_ = wrap;
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(wrap);
  // A layout gives a wrapped text the height its lines take; a fixed policy
  // would hold it to the one line of sizeHint().
  policy.setVerticalPolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  setSizePolicy(policy);
  updateGeometry();
}

void PaintedText::setLetterSpacing(double spacing) {
  letterSpacing_ = spacing;
  updateGeometry();
  update();
}

QFont PaintedText::shownFont() const {
  QFont font = font_;
  // Absolute spacing adds this many pixels to each character's advance, so the size hints grow
  // with it.
  if (letterSpacing_ != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing_);
  return font;
}

QSize PaintedText::sizeHint() const {
  const QFontMetricsF metrics(shownFont());
  return QSize(int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height())));
}

// A width of 0 lets a layout squeeze the text, which then elides or wraps; the height stays at
// least one line.
QSize PaintedText::minimumSizeHint() const {
  if (wrap_) return QSize(0, int(std::ceil(QFontMetricsF(shownFont()).height())));
  return QSize(0, sizeHint().height());
}

void PaintedText::layOut(QTextLayout& layout, double width) const {
  const QFontMetricsF metrics(shownFont());
  layout.setFont(shownFont());
  layout.setText(TextBreaks::breakableWords(text_, metrics, width));
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setLeadingIncluded(true);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
}

int PaintedText::heightForWidth(int width) const {
  if (!wrap_) return sizeHint().height();
  QTextLayout layout;
  layOut(layout, width);
  // An empty text still takes one line's height.
  return std::max(int(std::ceil(layout.boundingRect().height())),
                  int(std::ceil(QFontMetricsF(shownFont()).height())));
}

std::vector<PaintedText::Line> PaintedText::wrappedLines() const {
  std::vector<Line> out;
  if (!wrap_) return out;
  QTextLayout layout;
  layOut(layout, width());
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    out.push_back({QRectF(line.x(), line.y(), line.naturalTextWidth(), line.height()),
                   layout.text().mid(line.textStart(), line.textLength())});
  }
  return out;
}

void PaintedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(shownFont());
  p.setPen(textColor(this, color_));
  if (wrap_) {
    QTextLayout layout;
    layOut(layout, width());
    layout.draw(&p, QPointF(0, 0));
    return;
  }
  // Without wrapping, the text is elided at the right to the widget's width.
  const QString shown = QFontMetricsF(shownFont()).elidedText(text_, Qt::ElideRight, width());
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

TextButton::TextButton(QString title, QFont font, TextColor color, QWidget* parent)
    : AppPlainButton(parent), title_(std::move(title)), font_(std::move(font)), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Takes focus by Tab only, not by a click.
  setFocusPolicy(Qt::TabFocus);
}

void TextButton::setTitle(const QString& title) {
  title_ = title;
  updateGeometry();
  update();
}

QSize TextButton::sizeHint() const {
  const QFontMetricsF metrics(font_);
  return QSize(int(std::ceil(metrics.horizontalAdvance(title_))) + 2, int(std::ceil(metrics.height())));
}

void TextButton::paintControl(QPainter& painter) {
  painter.setFont(font_);
  painter.setPen(textColor(this, color_));
  if (!isEnabled()) {
    painter.setOpacity(kDisabledOpacity);
  } else if (isDown()) {
    painter.setOpacity(0.6);
  }
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
}

Hairline::Hairline(QWidget* parent) : QWidget(parent) {
  // Exactly one pixel high and as wide as the layout makes it.
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::colorsFor(this).hairline);
}

}  // namespace pelmora
