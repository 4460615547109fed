/*
 * Builds the two shared small monospaced fonts once each on first use, and derives the notice
 * height from the micro font's line height plus padding.
 */
#include "PelmoraApp/Look/Style.h"

#include <QFontMetrics>

#include "PelmoraApp/Look/FontLoader.h"

namespace pelmora::Style {

const QFont& micro() {
  static const QFont font = FontLoader::monospaceFont(10, QFont::Medium);
  return font;
}

const QFont& smallMono() {
  static const QFont font = FontLoader::monospaceFont(12, QFont::Normal);
  return font;
}

int noticeHeight() { return QFontMetrics(micro()).height() + 2 * kNoticePadding; }

}  // namespace pelmora::Style
