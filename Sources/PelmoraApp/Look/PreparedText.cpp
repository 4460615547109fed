#include "PelmoraApp/Look/PreparedText.h"

#include <QCache>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace pelmora {

namespace {

struct Layout {
  QList<QGlyphRun> runs;
  double ascent = 0;
  double width = 0;
};

Layout layOut(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  // Positions relative to the baseline's start.
  return {layout.glyphRuns(), line.isValid() ? line.ascent() : 0, line.isValid() ? line.horizontalAdvance() : 0};
}

// The lines laid out lately, shared by every card: the countdowns of a list
// read alike and come round again every period, so after the first period a
// second's new countdowns cost no shaping at all. Drawing happens on the
// main thread only. Kept to the end of the process: the glyph runs hold
// fonts, which must not be released after the application has gone.
QCache<QString, Layout>& recentLayouts() {
  static auto* cache = new QCache<QString, Layout>(256);
  return *cache;
}

}  // namespace

void PreparedText::setText(const QString& text, const QFont& font) {
  if (prepared_ && text == text_ && font == font_) return;
  text_ = text;
  font_ = font;
  const QString key = font.key() + QChar(u'\n') + text;
  auto* layout = recentLayouts().object(key);
  if (layout == nullptr) {
    layout = new Layout(layOut(text, font));
    recentLayouts().insert(key, layout);  // inserted last, so not the one it drops
  }
  runs_ = layout->runs;
  ascent_ = layout->ascent;
  width_ = layout->width;
  prepared_ = true;
}

void PreparedText::draw(QPainter& painter, QPointF baseline, QColor color, double opacity) const {
  color.setAlphaF(float(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
  painter.setPen(color);
  const QPointF origin(baseline.x(), baseline.y() - ascent_);
  for (const QGlyphRun& run : runs_) painter.drawGlyphRun(origin, run);
}

}  // namespace pelmora
