#include "PelmoraApp/Look/Style.h"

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

}  // namespace pelmora::Style
