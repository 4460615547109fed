#pragma once

#include <cstdint>
#include <string>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/Date.h"

namespace vostrand::TOTP {

// The RFC 6238 code of the account at the instant: exactly `digits` decimal
// characters. Throws TOTPError(invalidSecret) when the secret does not decode and
// TOTPError(invalidParameters) for an instant before 1970 or out of range.
std::string code(const OTPAccount& account, Date at);

// Seconds until the next code, 1...period.
std::int64_t secondsRemaining(const OTPAccount& account, Date at);

}  // namespace vostrand::TOTP
