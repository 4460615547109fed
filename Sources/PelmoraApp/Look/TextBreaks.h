#pragma once

#include <QFontMetricsF>
#include <QString>

namespace pelmora::TextBreaks {

// Text wraps at word breaks only, so a name without one (a long e-mail
// address, a generated agent name) would run past the edge of its box and hide
// part of who is asking. This puts a zero-width space between the
// user-perceived characters of every word wider than `width` in `metrics`, so
// that the line may break inside it; words that fit keep their breaks. For the
// screen only: the text as asked (and what accessibility reads) stays without.
QString breakableWords(const QString& text, const QFontMetricsF& metrics, qreal width);

}  // namespace pelmora::TextBreaks
