/*
 * Computes RFC 6238 codes and the countdown to the next code. code decodes the secret and turns
 * the instant into an 8-byte big-endian time-step counter. It then takes an HMAC over that counter
 * with the account's algorithm and applies dynamic truncation. secondsRemaining divides time by
 * the same period, so both functions agree on where each step begins.
 */
#include "VostrandCore/Accounts/TOTP.h"

#include <cmath>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace vostrand::TOTP {

std::string code(const OTPAccount& account, Date at) {
  auto key = Base32::decode(account.secret);
  if (!key) throw TOTPError(TOTPError::invalidSecret);
  if (account.period <= 0) throw TOTPError(TOTPError::invalidParameters);

  // Example: at 1000000059 s with period 30 the counter is floor(33333335.3) = 33333335; floor
  // keeps instants just before a boundary in the earlier step.
  const double counter = std::floor(at.secondsSince1970 / static_cast<double>(account.period));
  // The bound is 2^64, since a larger counter would not fit in uint64_t; negative instants, from
  // before 1970, are rejected as well.
  if (!std::isfinite(counter) || counter < 0 || counter >= 18446744073709551616.0) {
    throw TOTPError(TOTPError::invalidParameters);
  }
  const auto value = static_cast<std::uint64_t>(counter);
  std::uint8_t message[8];
  // Most significant byte first, as RFC 4226 requires for the counter message.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));

  Bytes mac = Crypto::hmac(OTPAlgorithms::hashAlgorithm(account.algorithm), *key, ByteView(message, 8));
  // The decoded key is wiped as soon as the HMAC exists, before truncation starts.
  Crypto::wipe(key->data(), key->size());

  // The low 4 bits of the last MAC byte give an offset from 0 to 15, so offset+3 stays inside even
  // a 20-byte SHA1 MAC.
  const std::size_t offset = mac.back() & 0x0F;
  // Masking the first byte with 0x7F clears the top bit, leaving a 31-bit value.
  const std::uint32_t truncated = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                  (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                  (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                  static_cast<std::uint32_t>(mac[offset + 3]);
  // Any digits value other than 6 is treated as 8.
  const int digits = account.digits == 6 ? 6 : 8;
  std::uint32_t reduced = truncated % (digits == 6 ? 1000000u : 100000000u);

  // The string is pre-filled with '0' and written from the right, so 4321 with 6 digits becomes
  // "004321"; the loop stops once the value reaches zero.
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && reduced > 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + reduced % 10);
    reduced /= 10;
  }
  return out;
}

std::int64_t secondsRemaining(const OTPAccount& account, Date at) {
  const std::int64_t period = account.period > 0 ? account.period : 30;
  const double whole = std::floor(at.secondsSince1970);
  // Outside the signed 64-bit range (or not a number) the countdown shows a full
  // period; callers pass the current time, so this never shows in practice.
  if (!std::isfinite(whole) || whole < -9.2e18 || whole > 9.2e18) return period;
  const auto seconds = static_cast<std::int64_t>(whole);
  // The double modulo keeps r in 0..period-1 even for negative seconds: -1 % 30 is -1 in C++, and
  // (-1 + 30) % 30 = 29, which leaves 1 second.
  const std::int64_t r = ((seconds % period) + period) % period;
  // Exactly on a boundary r is 0, so the full period is returned; the result is always in
  // 1..period.
  return period - r;
}

}  // namespace vostrand::TOTP
