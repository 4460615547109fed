/*
 * Splits the text into alternating runs of whitespace and non-whitespace. Whitespace runs, and
 * words that fit within the width, are copied unchanged. Any wider word is rebuilt grapheme
 * cluster by grapheme cluster, with a zero-width space between each pair of clusters.
 */
#include "PelmoraApp/Look/TextBreaks.h"

#include <QTextBoundaryFinder>

namespace pelmora::TextBreaks {

QString breakableWords(const QString& text, const QFontMetricsF& metrics, qreal width) {
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const bool space = text.at(i).isSpace();
    // j moves to the end of the run that has the same whitespace class as position i, so the range
    // from i to j is one whole word or one whole gap.
    qsizetype j = i;
    while (j < text.size() && text.at(j).isSpace() == space) ++j;
    const QString run = text.mid(i, j - i);
    if (space || metrics.horizontalAdvance(run) <= width) {
      out += run;
    } else {
      QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, run);
      qsizetype start = 0;
      for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // The separator goes only between clusters and never before the first one, so "abc"
        // becomes a, ZWSP, b, ZWSP, c.
        if (start > 0) out += QChar(0x200B);
        out += run.mid(start, end - start);
        start = end;
      }
    }
    i = j;
  }
  return out;
}

}  // namespace pelmora::TextBreaks
