#include "VostrandCore/Foundation/UUID.h"

#include <array>

#include "VostrandCore/Foundation/Crypto.h"

namespace vostrand {

UUID UUID::random() {
  UUID id;
  Crypto::fillRandom(id.bytes.data(), id.bytes.size());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

namespace {

// The value of each hexadecimal digit of either case, -1 for any other byte. A
// table rather than comparisons: the audit log parses thousands of ids per
// write, and random digits make the branches unpredictable.
constexpr std::array<std::int8_t, 256> nibbleValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

}  // namespace

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  // Where the two digits of each byte start in the 8-4-4-4-12 form.
  static constexpr std::array<std::size_t, 16> digitPairs{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  UUID id;
  int invalid = 0;
  for (std::size_t byte = 0; byte < digitPairs.size(); ++byte) {
    const int hi = nibbleValues[static_cast<unsigned char>(text[digitPairs[byte]])];
    const int lo = nibbleValues[static_cast<unsigned char>(text[digitPairs[byte] + 1])];
    invalid |= hi | lo;
    id.bytes[byte] = static_cast<std::uint8_t>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  if (invalid < 0) return std::nullopt;
  return id;
}

std::string UUID::uuidString() const {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace vostrand
