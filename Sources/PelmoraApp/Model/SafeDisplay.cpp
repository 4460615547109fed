/*
 * Makes outside text safe to show in one pass over its decoded code points. The result is then cut
 * to `limit` grapheme clusters.
 */
#include "PelmoraApp/Model/SafeDisplay.h"

#include <unicode/uchar.h>

#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora::SafeDisplay {

std::string text(std::string_view input, std::int64_t limit) {
  using namespace vostrand::Unicode;
  std::string out;
  out.reserve(input.size());
  bool pendingSpace = false;
  for (char32_t c : decodeUTF8(input)) {
    const auto category = generalCategory(c);
    // Removing these first means a tab or line break between two words joins them.
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
    if (isWhiteSpace(c)) {
      // A space is only owed after visible output and is written only before the next visible
      // character, so leading and trailing space vanish; "  a \t b " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    appendUTF8(out, c);
  }
  if (limit <= 0) return {};
  return graphemePrefix(out, static_cast<std::size_t>(limit));
}

QString text(const QString& input, std::int64_t limit) {
  return QString::fromStdString(text(input.toStdString(), limit));
}

}  // namespace pelmora::SafeDisplay
