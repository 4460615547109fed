/*
 * Encodes and decodes standard Base64 using one 64-character alphabet and a 256-entry reverse
 * table built at compile time. encode packs each three bytes into 24 bits and writes four 6-bit
 * indices, padding a short tail. decode reverses this four characters at a time and rejects
 * anything not in canonical form.
 */
#include "VostrandCore/Foundation/Base64.h"

#include <array>

namespace vostrand::Base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeTable() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  // Every byte outside the alphabet, '=' included, keeps -1, which decode reads as invalid.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = makeTable();
}  // namespace

std::string encode(ByteView bytes) {
  std::string out;
  // Four characters are reserved for each started group of three bytes: for 5 bytes, (5+2)/3*4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // A one- or two-byte tail is zero-filled on the right. For "Ma" (0x4D 0x61), v = 0x4D6100 gives
  // indices 19, 22 and 4, so the output is "TWE=".
  if (rest == 1) {
    const unsigned v = bytes[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> decode(std::string_view text) {
  // Unpadded or truncated input is refused here, so every group below has exactly four characters.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only in its last one or two places.
        if (!last || j < 2) return std::nullopt;
        v[j] = 0;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        v[j] = kTable[static_cast<unsigned char>(c)];
        if (v[j] < 0) return std::nullopt;
      }
    }
    const unsigned value = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    // One '=' yields two bytes, and two '=' yield one.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(value >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(value));
    // Non-canonical encodings (stray bits under the padding) are refused.
    if (padding == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
    // "TWF=" carries 5 in its third place, and the low two bits of that value would be dropped. It
    // is refused, while "TWE=" is accepted.
    if (padding == 1 && (v[2] & 0x03) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace vostrand::Base64
