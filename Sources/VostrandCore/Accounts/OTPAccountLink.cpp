// Reading otpauth://totp provisioning links into validated accounts. The
// system only reads these links; it never writes them.
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

namespace {

bool equalsIgnoringASCIICase(std::string_view text, std::string_view expected) {
  if (text.size() != expected.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// An optional single sign and one or more ASCII digits, within the signed
// 64-bit range; nothing else (no spaces, no decimal point).
std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that the most negative value fits.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

OTPAccount OTPAccount::fromURI(std::string_view text) {
  const std::string link = Unicode::trimmed(text);
  const auto url = URLComponents::parse(link);
  if (!url) throw TOTPError(TOTPError::invalidURI);
  if (!url->scheme || !equalsIgnoringASCIICase(*url->scheme, "otpauth")) throw TOTPError(TOTPError::invalidURI);
  // Counter-based links (host "hotp") end here too.
  if (!url->host || !equalsIgnoringASCIICase(*url->host, "totp")) throw TOTPError(TOTPError::invalidURI);

  // Some generators encode the label twice; a second decoding that fails means
  // the once-decoded text was meant literally (a lone "%").
  std::string path = url->path();
  if (!path.empty()) path.erase(0, 1);
  const std::string label = percentDecode(path).value_or(path);

  std::optional<std::string> labelIssuer;
  std::string labelName = label;
  if (const auto colon = label.find(':'); colon != std::string::npos) {
    labelIssuer = label.substr(0, colon);
    labelName = label.substr(colon + 1);
  }

  std::map<std::string, std::string> items;
  if (const auto queryItems = url->queryItems()) {
    for (const auto& item : *queryItems) {
      if (!item.value) continue;
      items.emplace(Unicode::lowercased(item.name), *item.value);  // the first one wins
    }
  }
  auto item = [&items](const char* name) -> const std::string* {
    const auto it = items.find(name);
    return it == items.end() ? nullptr : &it->second;
  };

  const std::string* secret = item("secret");
  if (secret == nullptr) throw TOTPError(TOTPError::invalidURI);

  // An "issuer" item wins over the label's prefix, even when they differ.
  const std::string* issuerItem = item("issuer");
  const std::string issuer = issuerItem ? *issuerItem : labelIssuer.value_or("");

  const std::string* algorithmItem = item("algorithm");
  const auto algorithm = OTPAlgorithms::fromRawValue(algorithmItem ? Unicode::uppercased(*algorithmItem) : "SHA1");
  if (!algorithm) throw TOTPError(TOTPError::invalidURI);

  const std::string* digitsItem = item("digits");
  const auto digits = parseInteger(digitsItem ? *digitsItem : "6");
  if (!digits) throw TOTPError(TOTPError::invalidURI);

  const std::string* periodItem = item("period");
  const auto period = parseInteger(periodItem ? *periodItem : "30");
  if (!period) throw TOTPError(TOTPError::invalidURI);

  return OTPAccount(UUID::random(), issuer, labelName, *secret, *algorithm, *digits, *period, false);
}

}  // namespace vostrand
