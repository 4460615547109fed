#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "VostrandCore/Foundation/Crypto.h"

namespace vostrand {

enum class OTPAlgorithm { sha1, sha256, sha512 };

namespace OTPAlgorithms {
inline constexpr std::array<OTPAlgorithm, 3> allCases{OTPAlgorithm::sha1, OTPAlgorithm::sha256,
                                                      OTPAlgorithm::sha512};
// "SHA1", "SHA256", "SHA512".
std::string_view rawValue(OTPAlgorithm algorithm);
// Exact, case-sensitive comparison with the raw values.
std::optional<OTPAlgorithm> fromRawValue(std::string_view text);
Crypto::HashAlgorithm hashAlgorithm(OTPAlgorithm algorithm);
}  // namespace OTPAlgorithms

}  // namespace vostrand
