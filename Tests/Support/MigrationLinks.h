#pragma once

// Authenticator export links ("otpauth-migration://offline?data=...") built from
// plain entries, for tests and benchmarks that need pages of an export.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Bytes.h"

namespace pelmora::testing {

struct MigrationEntry {
  std::string issuer;
  std::string name;
  vostrand::Bytes secret;
  // 2: time-based; 1: counter-based (left out by the reader).
  std::uint64_t type = 2;
};

// Ten secret bytes that differ for every `seed`.
inline vostrand::Bytes migrationSecret(std::uint32_t seed) {
  vostrand::Bytes secret{'P', 'e', 'l', 'm', 'o', 'r', 'a', 0, 0, 0};
  secret[7] = static_cast<std::uint8_t>(seed >> 16);
  secret[8] = static_cast<std::uint8_t>(seed >> 8);
  secret[9] = static_cast<std::uint8_t>(seed);
  return secret;
}

// One page of an export: `entries` at `index` of `size` pages of the export `id`.
inline std::string migrationLink(const std::vector<MigrationEntry>& entries, std::uint64_t size, std::uint64_t index,
                                 std::uint64_t id) {
  struct Writer {
    vostrand::Bytes bytes;
    void varint(std::uint64_t value) {
      while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
      }
      bytes.push_back(static_cast<std::uint8_t>(value));
    }
    void number(std::uint64_t field, std::uint64_t value) {
      varint(field << 3);
      varint(value);
    }
    void data(std::uint64_t field, const vostrand::Bytes& value) {
      varint(field << 3 | 2);
      varint(value.size());
      bytes.insert(bytes.end(), value.begin(), value.end());
    }
    void text(std::uint64_t field, std::string_view value) { data(field, vostrand::Bytes(value.begin(), value.end())); }
  };
  Writer payload;
  for (const MigrationEntry& entry : entries) {
    Writer e;
    e.data(1, entry.secret);
    e.text(2, entry.name);
    if (!entry.issuer.empty()) e.text(3, entry.issuer);
    e.number(4, 1);  // SHA1
    e.number(5, 1);  // six digits
    e.number(6, entry.type);
    payload.data(1, e.bytes);
  }
  payload.number(2, 1);
  payload.number(3, size);
  payload.number(4, index);
  payload.number(5, id);
  std::string encoded;
  for (char c : vostrand::Base64::encode(payload.bytes)) {
    if (c == '+') {
      encoded += "%2B";
    } else if (c == '/') {
      encoded += "%2F";
    } else if (c == '=') {
      encoded += "%3D";
    } else {
      encoded += c;
    }
  }
  return "otpauth-migration://offline?data=" + encoded;
}

}  // namespace pelmora::testing
