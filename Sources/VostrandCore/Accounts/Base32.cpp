/*
 * Decodes and encodes RFC 4648 Base32 without padding. decode takes a fast path when the text
 * already holds only upper-case alphabet characters; otherwise it first normalises through Unicode
 * case mapping and strips separators, then packs 5-bit values into bytes. encode does the reverse,
 * five bits per character.
 */
#include "VostrandCore/Accounts/Base32.h"

#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand::Base32 {

std::string normalized(std::string_view text) {
  std::string out;
  const std::string upper = Unicode::uppercased(text);
  out.reserve(upper.size());
  for (char32_t c : Unicode::decodeUTF8(upper)) {
    if (c == U'-' || c == U'=' || Unicode::isWhiteSpace(c)) continue;
    Unicode::appendUTF8(out, c);
  }
  return out;
}

std::optional<Bytes> decode(std::string_view text) {
  // Plain ASCII needs no case mapping: the common path stays cheap.
  bool plain = true;
  for (unsigned char c : text) {
    // Lower case, white space, "=" or "-" send the text through normalized.
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) {
      plain = false;
      break;
    }
  }
  const std::string normal = plain ? std::string(text) : normalized(text);
  if (normal.empty()) return std::nullopt;
  Bytes out;
  out.reserve(normal.size() * 5 / 8 + 1);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : normal) {
    std::uint32_t value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= '2' && c <= '7') {
      value = c - '2' + 26;
    } else {
      return std::nullopt;
    }
    // Example: "MY" is 12 then 24; after Y the buffer holds 408 in 10 bits, so 408 >> 2 = 102
    // (0x66) is emitted and 2 zero bits remain.
    buffer = (buffer << 5) | value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // Left-over bits must be fewer than five and all zero, so each byte string has one accepted
  // text: "MZ" leaves 2 bits holding 1 and is rejected.
  if (out.empty() || bits > 4 || buffer != 0) return std::nullopt;
  return out;
}

std::string encode(ByteView bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(alphabet[(buffer >> bits) & 31]);
    }
    buffer &= (1u << bits) - 1;
  }
  // The last partial group is left-aligned: one byte 0x66 gives 'M' (12), then 6 << 2 = 24, 'Y'.
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

}  // namespace vostrand::Base32
