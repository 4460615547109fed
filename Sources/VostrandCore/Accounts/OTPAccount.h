#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "VostrandCore/Accounts/OTPAlgorithm.h"
#include "VostrandCore/Accounts/TOTPError.h"
#include "VostrandCore/Foundation/UUID.h"

namespace vostrand {

// One TOTP account. Every construction path validates (see the constructor);
// the fields stay plain and assignable, and code that assigns one afterwards
// keeps the invariants itself.
struct OTPAccount {
  UUID id;
  std::string issuer;   // trimmed, may be empty
  std::string name;     // trimmed, never empty
  std::string secret;   // normalised Base32, decodes to at least one byte
  OTPAlgorithm algorithm = OTPAlgorithm::sha1;
  std::int64_t digits = 6;   // 6 or 8
  std::int64_t period = 30;  // 5...300 seconds
  bool agentAccess = false;

  // Validates and normalises; throws TOTPError(invalidParameters).
  OTPAccount(UUID id, std::string_view issuer, std::string_view name, std::string_view secret,
             OTPAlgorithm algorithm, std::int64_t digits, std::int64_t period, bool agentAccess);

  // Reads an otpauth://totp link; throws TOTPError (invalidURI or invalidParameters).
  static OTPAccount fromURI(std::string_view text);

  // The JSON form: keys id, issuer, name, secret, algorithm, digits, period,
  // agentAccess. Decoding throws DecodingError for a missing key or wrong type
  // and TOTPError(invalidParameters) for a record that breaks a rule.
  static OTPAccount fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  // "Issuer: name", or the name alone without an issuer.
  std::string label() const;

  bool operator==(const OTPAccount&) const = default;
};

}  // namespace vostrand

template <>
struct std::hash<vostrand::OTPAccount> {
  std::size_t operator()(const vostrand::OTPAccount& a) const noexcept;
};
