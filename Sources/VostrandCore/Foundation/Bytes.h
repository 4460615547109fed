/*
 * Byte buffers as owned vectors and borrowed spans, with conversions that copy text bytes
 * unchanged in either direction.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrand {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string toString(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// The view borrows the string's storage, so it is valid only while that text lives.
inline ByteView byteView(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lower-case hexadecimal text of the bytes, no separators.
std::string hexString(ByteView bytes);

}  // namespace vostrand
