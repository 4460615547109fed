/*
 * Checks a request body in one byte-by-byte scan before any JSON decoder sees it. A position index
 * walks the bytes while two small lambdas skip whitespace and cut views. A seen flag per required
 * key, with a running count, records which keys appeared. Any byte out of place ends the scan with
 * false, and only a complete object followed by nothing but whitespace reaches the final count
 * check.
 */
#include "VostrandCore/LocalAPI/StrictFields.h"

#include <algorithm>
#include <string>

#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

bool strictFields(ByteView body, const std::vector<std::string_view>& required) {
  const std::size_t n = body.size();
  std::size_t i = 0;
  auto whitespace = [&] {
    while (i < n && (body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == ' ')) ++i;
  };
  auto text = [&](std::size_t from, std::size_t to) {
    return std::string_view(reinterpret_cast<const char*>(body.data()) + from, to - from);
  };

  std::vector<bool> seen(required.size(), false);
  std::size_t seenCount = 0;

  whitespace();
  if (i == n || body[i] != '{') return false;
  ++i;

  while (true) {
    // Key.
    whitespace();
    if (i == n || body[i] != '"') return false;
    ++i;
    std::size_t keyStart = i;
    while (i < n && body[i] != '"') {
      if (body[i] == '\\') return false;
      ++i;
    }
    if (i == n) return false;
    auto key = text(keyStart, i);
    ++i;
    if (!Unicode::isValidUTF8(key)) return false;
    auto found = std::find(required.begin(), required.end(), key);
    if (found == required.end()) return false;
    auto index = static_cast<std::size_t>(found - required.begin());
    // Repeated key: {"a":1,"a":2} marks index 0 on the first pass and is refused on the second.
    if (seen[index]) return false;
    seen[index] = true;
    ++seenCount;

    whitespace();
    if (i == n || body[i] != ':') return false;
    ++i;
    whitespace();

    // Value.
    if (i < n && body[i] == '"') {
      ++i;
      std::size_t valueStart = i;
      while (true) {
        if (i == n) return false;
        // An escape skips the byte after it, so an escaped quote does not end the string; the
        // escape itself is not checked here.
        if (body[i] == '\\') {
          if (i + 1 == n) return false;
          i += 2;
          continue;
        }
        if (body[i] == '"') break;
        ++i;
      }
      if (!Unicode::isValidUTF8(text(valueStart, i))) return false;
      ++i;
    } else {
      // A non-string value runs up to the next comma or closing brace, so trailing spaces stay in
      // it; a bracket means a nested array or object and is refused.
      std::size_t valueStart = i;
      while (true) {
        if (i == n) return false;
        if (body[i] == ',' || body[i] == '}') break;
        if (body[i] == '[' || body[i] == '{') return false;
        ++i;
      }
      if (i == valueStart) return false;
    }

    whitespace();
    if (i == n) return false;
    if (body[i] == ',') {
      ++i;
      continue;
    }
    if (body[i] != '}') return false;
    ++i;
    whitespace();
    if (i != n) return false;
    break;
  }
  return seenCount == required.size();
}

}  // namespace vostrand
