#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VostrandCore/Foundation/Bytes.h"

namespace vostrand::Base32 {

// Upper-cases with full case mapping and removes every White_Space character,
// "-" and "=".
std::string normalized(std::string_view text);

// RFC 4648 Base32 of a secret, after normalising. No value for an empty text,
// a character outside A-Z and 2-7, or trailing bits that are not canonical.
std::optional<Bytes> decode(std::string_view text);

// Unpadded upper-case Base32 text of the bytes.
std::string encode(ByteView bytes);

}  // namespace vostrand::Base32
