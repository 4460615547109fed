// Reads arbitrary bytes as an otpauth link. Only the link reader's own error may
// come out, and every account it builds keeps the account rules, survives the
// JSON form and makes codes.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/Unicode.h"

using namespace vostrand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const OTPAccount account = OTPAccount::fromURI(text);
    if (account.name.empty() || account.name != Unicode::trimmed(account.name)) __builtin_trap();
    if (account.issuer != Unicode::trimmed(account.issuer)) __builtin_trap();
    if (!Unicode::isValidUTF8(account.name) || !Unicode::isValidUTF8(account.issuer)) __builtin_trap();
    if (account.digits != 6 && account.digits != 8) __builtin_trap();
    if (account.period < 5 || account.period > 300 || account.agentAccess) __builtin_trap();
    if (!Base32::decode(account.secret) || Base32::normalized(account.secret) != account.secret) __builtin_trap();
    const nlohmann::json json = account.toJSON();
    json.dump();
    if (OTPAccount::fromJSON(json) != account) __builtin_trap();
    if (TOTP::code(account, Date{1700000000}).size() != static_cast<std::size_t>(account.digits)) __builtin_trap();
  } catch (const TOTPError&) {
  }
  return 0;
}
