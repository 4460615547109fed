#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Bytes.h"

namespace pelmora {

// The body of GET /v1/server-info as the agent reads it.
struct ServerInfo {
  vostrand::Bytes publicKey;  // "public_key", standard Base64
  std::string fingerprint;    // "fingerprint", as sent

  // Throws vostrand::DecodingError.
  static ServerInfo fromJSON(const nlohmann::json& object);

  // What the application shows for its server key: the first 20 bytes of the
  // SHA-256 of the raw public key as 40 lower-case hexadecimal digits.
  static std::string fingerprintOf(vostrand::ByteView publicKey);
};

// The body of POST /v1/accounts: {"accounts": [BrokerAccount...]}.
struct AccountListResponse {
  std::vector<vostrand::BrokerAccount> accounts;

  // Throws vostrand::DecodingError.
  static AccountListResponse fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;
};

}  // namespace pelmora
