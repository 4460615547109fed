/*
 * Maps OTPAlgorithm to its text form and to the Crypto hash used for the HMAC. fromRawValue
 * inverts rawValue by scanning allCases, so a new case needs an entry in allCases and in both
 * switches.
 */
#include "VostrandCore/Accounts/OTPAlgorithm.h"

namespace vostrand::OTPAlgorithms {

std::string_view rawValue(OTPAlgorithm algorithm) {
  switch (algorithm) {
    case OTPAlgorithm::sha1: return "SHA1";
    case OTPAlgorithm::sha256: return "SHA256";
    case OTPAlgorithm::sha512: return "SHA512";
  }
  // Reached only for a value outside the enum; it falls back to SHA1.
  return "SHA1";
}

std::optional<OTPAlgorithm> fromRawValue(std::string_view text) {
  for (auto algorithm : allCases) {
    if (rawValue(algorithm) == text) return algorithm;
  }
  return std::nullopt;
}

Crypto::HashAlgorithm hashAlgorithm(OTPAlgorithm algorithm) {
  switch (algorithm) {
    case OTPAlgorithm::sha1: return Crypto::HashAlgorithm::sha1;
    case OTPAlgorithm::sha256: return Crypto::HashAlgorithm::sha256;
    case OTPAlgorithm::sha512: return Crypto::HashAlgorithm::sha512;
  }
  return Crypto::HashAlgorithm::sha1;
}

}  // namespace vostrand::OTPAlgorithms
