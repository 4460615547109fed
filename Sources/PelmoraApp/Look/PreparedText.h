#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QString>

class QPainter;

namespace pelmora {

// One line of plain text that is drawn again and again: the code and the
// countdown of a card, at every frame of their animations. It is laid out
// when its text or font changes instead of at every drawing, and an opacity
// goes into the pen's alpha: under a painter opacity below one the raster
// engine blends each glyph pixel by pixel and hands the larger glyphs to its
// thread pool, waking threads at every frame, whereas a translucent pen takes
// the plain glyph blit. The pixels are those of QPainter::drawText at that
// painter opacity, give or take a level or two of rounding.
class PreparedText {
 public:
  // Lays the line out again when the text or the font differ from the last.
  void setText(const QString& text, const QFont& font);
  const QString& text() const { return text_; }
  const QFont& font() const { return font_; }
  // The line's advance, as QFontMetricsF::horizontalAdvance gives it.
  double width() const { return width_; }

  // Draws the line in `color` at `opacity`, its baseline starting at `baseline`.
  void draw(QPainter& painter, QPointF baseline, QColor color, double opacity = 1.0) const;

 private:
  QList<QGlyphRun> runs_;
  QString text_;
  QFont font_;
  double ascent_ = 0;
  double width_ = 0;
  bool prepared_ = false;
};

}  // namespace pelmora
