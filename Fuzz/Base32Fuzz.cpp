// Decodes arbitrary bytes as a Base32 secret. Whatever decodes must be the
// canonical form of its bytes, and every byte string must survive a round trip
// through the encoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "VostrandCore/Accounts/Base32.h"

using namespace vostrand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = Base32::decode(text);
  if (decoded) {
    if (decoded->empty()) __builtin_trap();
    const std::string normal = Base32::normalized(text);
    if (Base32::encode(*decoded) != normal) __builtin_trap();
    if (Base32::decode(normal) != decoded) __builtin_trap();
  }
  if (size > 0) {
    const Bytes bytes(data, data + size);
    if (Base32::decode(Base32::encode(bytes)) != bytes) __builtin_trap();
  }
  return 0;
}
