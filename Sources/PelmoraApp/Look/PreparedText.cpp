#include "PelmoraApp/Look/PreparedText.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace pelmora {

void PreparedText::setText(const QString& text, const QFont& font) {
  if (prepared_ && text == text_ && font == font_) return;
  text_ = text;
  font_ = font;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  // Positions relative to the baseline's start.
  runs_ = layout.glyphRuns();
  ascent_ = line.isValid() ? line.ascent() : 0;
  width_ = line.isValid() ? line.horizontalAdvance() : 0;
  prepared_ = true;
}

void PreparedText::draw(QPainter& painter, QPointF baseline, QColor color, double opacity) const {
  color.setAlphaF(float(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
  painter.setPen(color);
  const QPointF origin(baseline.x(), baseline.y() - ascent_);
  for (const QGlyphRun& run : runs_) painter.drawGlyphRun(origin, run);
}

}  // namespace pelmora
