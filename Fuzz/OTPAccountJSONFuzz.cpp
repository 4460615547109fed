// Decodes arbitrary bytes as the JSON form of an account. Only the decoding
// error and the account rules' error may come out, and an accepted account
// keeps the rules and reads back equal from its own JSON form.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Foundation/Unicode.h"

using namespace vostrand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const OTPAccount account = OTPAccount::fromJSON(JSONCoding::parse(text));
    if (account.name.empty() || account.name != Unicode::trimmed(account.name)) __builtin_trap();
    if (account.digits != 6 && account.digits != 8) __builtin_trap();
    if (account.period < 5 || account.period > 300) __builtin_trap();
    if (!Base32::decode(account.secret)) __builtin_trap();
    const std::string written = account.toJSON().dump();
    if (OTPAccount::fromJSON(JSONCoding::parse(written)) != account) __builtin_trap();
  } catch (const DecodingError&) {
  } catch (const TOTPError&) {
  }
  return 0;
}
