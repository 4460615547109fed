#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VostrandCore/Foundation/Bytes.h"

namespace vostrand::Base64 {

// Standard Base64 (RFC 4648 section 4) with "=" padding.
std::string encode(ByteView bytes);

// Strict standard Base64: the length is a multiple of 4, only the standard
// alphabet, padding only at the end, no whitespace, and unused bits of the last
// group zero. Anything else gives no value.
std::optional<Bytes> decode(std::string_view text);

}  // namespace vostrand::Base64
