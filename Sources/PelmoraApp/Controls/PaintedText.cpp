#include "PelmoraApp/Controls/PaintedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace pelmora {

QColor textColor(const QWidget* widget, TextColor role) {
  const ThemeColors c = Theme::colorsFor(widget);
  switch (role) {
    case TextColor::primary: return c.text;
    case TextColor::muted: return c.muted;
    case TextColor::accent: return c.accent;
  }
  return c.text;
}

PaintedText::PaintedText(QString text, QFont font, TextColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
  setAccessibleName(text_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PaintedText::setText(const QString& text) {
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
  if (letterSpacing_ != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing_);
  return font;
}

QSize PaintedText::sizeHint() const {
  const QFontMetricsF metrics(shownFont());
  return QSize(int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height())));
}

QSize PaintedText::minimumSizeHint() const {
  if (wrap_) return QSize(0, int(std::ceil(QFontMetricsF(shownFont()).height())));
  return QSize(0, sizeHint().height());
}

int PaintedText::heightForWidth(int width) const {
  if (!wrap_) return sizeHint().height();
  const QFontMetricsF metrics(shownFont());
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignLeft, text_);
  return std::max(int(std::ceil(bounds.height())), int(std::ceil(metrics.height())));
}

void PaintedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(shownFont());
  p.setPen(textColor(this, color_));
  if (wrap_) {
    p.drawText(QRectF(rect()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
    return;
  }
  const QString shown = QFontMetricsF(shownFont()).elidedText(text_, Qt::ElideRight, width());
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

TextButton::TextButton(QString title, QFont font, TextColor color, QWidget* parent)
    : AppPlainButton(parent), title_(std::move(title)), font_(std::move(font)), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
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
  if (isDown()) painter.setOpacity(0.6);
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
}

Hairline::Hairline(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::colorsFor(this).hairline);
}

}  // namespace pelmora
