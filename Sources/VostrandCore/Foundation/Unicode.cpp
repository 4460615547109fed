/*
 * UTF-8 string helpers built on ICU: validation, conversion to and from code points, trimming,
 * root-locale case mapping, categories, and grapheme counting and cutting. The scans use ICU's
 * U8_NEXT and U8_PREV macros, which yield a negative value for an ill-formed sequence. Grapheme
 * work goes through forEachGraphemeEnd, which passes the byte offset of each cluster end to a
 * callback.
 */
#include "VostrandCore/Foundation/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace vostrand::Unicode {

bool isValidUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // U8_NEXT works with 32-bit offsets, so longer text is refused before the loop uses the narrowed
  // length.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::u32string decodeUTF8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Each ill-formed sequence becomes one U+FFFD, so decoding never fails. Reserving one slot per
    // byte is an upper bound on the count.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // In the two-byte form, U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encodeUTF8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t cp : codePoints) appendUTF8(out, cp);
  return out;
}

bool isWhiteSpace(char32_t codePoint) {
  return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

std::string trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // The scan stops at the first code point that is not White_Space or is ill-formed, so such
    // bytes are kept. A no-break space counts as space, so " ab " with one trims to "ab".
    if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    // U8_PREV is bounded by start, so the backward scan never reenters the stripped leading part.
    // For all-space text, start reaches the end and the result is empty.
    U8_PREV(s, start, previous, c);
    if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

namespace {
std::string mapCase(std::string_view text, bool upper) {
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (upper) {
    // The root locale gives mappings that do not depend on the user's locale. Full mappings can
    // change the length: "ß" uppercases to "SS".
    source.toUpper(icu::Locale::getRoot());
  } else {
    source.toLower(icu::Locale::getRoot());
  }
  std::string out;
  source.toUTF8String(out);
  return out;
}
}  // namespace

std::string uppercased(std::string_view text) { return mapCase(text, true); }
std::string lowercased(std::string_view text) { return mapCase(text, false); }

std::int8_t generalCategory(char32_t codePoint) { return u_charType(static_cast<UChar32>(codePoint)); }

namespace {
// Calls visit(end offset in bytes) for every grapheme boundary after the start
// until it returns false.
template <typename Visit>
void forEachGraphemeEnd(std::string_view text, Visit visit) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  // An ICU failure simply yields no boundaries, so callers see zero graphemes instead of an error.
  if (U_FAILURE(status)) return;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    utext_close(ut);
    return;
  }
  it->setText(ut, status);
  if (U_SUCCESS(status)) {
    // With a UTF-8 UText, the iterator reports native indices, which are byte offsets. The first
    // next() skips the boundary at 0, and DONE ends the walk.
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
      if (!visit(static_cast<std::size_t>(end))) break;
    }
  }
  utext_close(ut);
}
}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  forEachGraphemeEnd(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  if (count == 0) return {};
  std::size_t seen = 0;
  std::size_t cut = text.size();
  // If the text has fewer than count graphemes, cut stays at the end and the whole text is
  // returned. For "e" + U+0301 + "x" with count 1, the first end is byte 3, which keeps the
  // accented e.
  forEachGraphemeEnd(text, [&](std::size_t end) {
    if (++seen == count) {
      cut = end;
      return false;
    }
    return true;
  });
  return std::string(text.substr(0, cut));
}

}  // namespace vostrand::Unicode
