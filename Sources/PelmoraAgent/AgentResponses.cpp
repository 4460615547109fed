/*
 * Decodes and re-encodes the JSON answers the agent handles. ServerInfo carries the base64 key and
 * the fingerprint the server claims, and fingerprintOf recomputes that fingerprint from the key,
 * so pinServer can compare it with both the claim and the user's copy. The account list must hold
 * an array under "accounts", and each element is decoded as a broker account.
 */
#include "PelmoraAgent/AgentResponses.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace pelmora {

ServerInfo ServerInfo::fromJSON(const nlohmann::json& object) {
  using namespace vostrand::JSONCoding;
  return ServerInfo{base64(object, "public_key"), string(object, "fingerprint")};
}

std::string ServerInfo::fingerprintOf(vostrand::ByteView publicKey) {
  const vostrand::Bytes digest = vostrand::Crypto::sha256(publicKey);
  // The first 20 bytes of the SHA-256 digest become 40 hex characters, which is the length
  // pinServer requires.
  return vostrand::hexString(vostrand::ByteView(digest).first(20));
}

AccountListResponse AccountListResponse::fromJSON(const nlohmann::json& object) {
  const nlohmann::json& list = vostrand::JSONCoding::require(object, "accounts");
  if (!list.is_array()) {
    throw vostrand::DecodingError(vostrand::DecodingError::typeMismatch, "Expected an array for key \"accounts\"");
  }
  AccountListResponse response;
  response.accounts.reserve(list.size());
  // One element that fails to decode throws, and the whole list is rejected.
  for (const nlohmann::json& element : list) response.accounts.push_back(vostrand::BrokerAccount::fromJSON(element));
  return response;
}

nlohmann::json AccountListResponse::toJSON() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& account : accounts) list.push_back(account.toJSON());
  return nlohmann::json{{"accounts", std::move(list)}};
}

}  // namespace pelmora
