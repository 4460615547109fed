/*
 * Builds, checks and serialises TOTP accounts. The constructor is the one checkpoint for an
 * account's rules. fromJSON decodes each field with the JSONCoding helpers and then passes them
 * all through that constructor, so a stored record that breaks a rule fails the same way as direct
 * construction. toJSON writes the stored fields under the same keys that fromJSON reads. The
 * std::hash specialisation mixes all eight fields that the defaulted operator== compares, so equal
 * accounts hash alike.
 */
#include "VostrandCore/Accounts/OTPAccount.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

OTPAccount::OTPAccount(UUID id, std::string_view issuer, std::string_view name, std::string_view secret,
                       OTPAlgorithm algorithm, std::int64_t digits, std::int64_t period, bool agentAccess)
    : id(id), algorithm(algorithm), digits(digits), period(period), agentAccess(agentAccess) {
  // The name is trimmed before the emptiness test, so a name made only of whitespace is rejected;
  // the issuer gets no such check and may end up empty.
  std::string trimmedName = Unicode::trimmed(name);
  if (trimmedName.empty()) throw TOTPError(TOTPError::invalidParameters);
  if (digits != 6 && digits != 8) throw TOTPError(TOTPError::invalidParameters);
  if (period < 5 || period > 300) throw TOTPError(TOTPError::invalidParameters);
  // The secret only has to decode here, but what is stored is Base32::normalized(secret), and that
  // stored text is what TOTP::code decodes again later.
  if (!Base32::decode(secret)) throw TOTPError(TOTPError::invalidParameters);
  this->issuer = Unicode::trimmed(issuer);
  this->name = std::move(trimmedName);
  this->secret = Base32::normalized(secret);
}

OTPAccount OTPAccount::fromJSON(const nlohmann::json& object) {
  using namespace JSONCoding;
  const UUID id = uuid(object, "id");
  const std::string issuer = string(object, "issuer");
  const std::string name = string(object, "name");
  const std::string secret = string(object, "secret");
  const std::string algorithmText = string(object, "algorithm");
  // Unlike fromURI, the stored algorithm text is not uppercased first, so "sha1" in a record fails
  // here as a DecodingError.
  const auto algorithm = OTPAlgorithms::fromRawValue(algorithmText);
  if (!algorithm) {
    throw DecodingError(DecodingError::dataCorrupted, "Cannot initialize OTPAlgorithm from invalid String value " +
                                                          algorithmText);
  }
  const std::int64_t digits = integer(object, "digits");
  const std::int64_t period = integer(object, "period");
  // A record with no agentAccess key, or a null one, decodes as false.
  const bool agentAccess = optionalBoolean(object, "agentAccess").value_or(false);
  // Rule violations such as digits 7, period 400 or a blank name surface from here as
  // TOTPError(invalidParameters), not as DecodingError.
  return OTPAccount(id, issuer, name, secret, *algorithm, digits, period, agentAccess);
}

nlohmann::json OTPAccount::toJSON() const {
  return nlohmann::json{{"id", id.uuidString()},
                        {"issuer", issuer},
                        {"name", name},
                        {"secret", secret},
                        {"algorithm", std::string(OTPAlgorithms::rawValue(algorithm))},
                        {"digits", digits},
                        {"period", period},
                        {"agentAccess", agentAccess}};
}

// With issuer "Example" and name "alice" this gives "Example: alice"; an empty issuer gives just
// "alice".
std::string OTPAccount::label() const { return issuer.empty() ? name : issuer + ": " + name; }

}  // namespace vostrand

std::size_t std::hash<vostrand::OTPAccount>::operator()(const vostrand::OTPAccount& a) const noexcept {
  std::size_t h = std::hash<vostrand::UUID>{}(a.id);
  // Each field's hash is folded into h with the golden-ratio constant and the shifts of the usual
  // hash-combine formula, so the order of the calls below affects the result.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(a.issuer));
  mix(std::hash<std::string>{}(a.name));
  mix(std::hash<std::string>{}(a.secret));
  // Enum and integer fields are hashed as their own values cast to size_t.
  mix(static_cast<std::size_t>(a.algorithm));
  mix(static_cast<std::size_t>(a.digits));
  mix(static_cast<std::size_t>(a.period));
  mix(a.agentAccess ? 1 : 0);
  return h;
}
