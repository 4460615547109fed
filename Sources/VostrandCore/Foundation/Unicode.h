#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrand::Unicode {

bool isValidUTF8(std::string_view text);

// Code points of valid UTF-8 text; invalid sequences become U+FFFD.
std::u32string decodeUTF8(std::string_view text);
std::string encodeUTF8(std::u32string_view codePoints);
void appendUTF8(std::string& out, char32_t codePoint);

// The Unicode White_Space property (spaces, tab, line breaks, U+0085, U+2028, U+2029 ...).
bool isWhiteSpace(char32_t codePoint);

// The text without leading and trailing White_Space characters.
std::string trimmed(std::string_view text);

// Full Unicode case mapping in the root locale ("ß" becomes "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// The ICU general category (U_CONTROL_CHAR, U_FORMAT_CHAR, ...) of a code point.
std::int8_t generalCategory(char32_t codePoint);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters; never cuts inside one.
std::string graphemePrefix(std::string_view text, std::size_t count);

}  // namespace vostrand::Unicode
