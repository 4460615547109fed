/*
 * Builds pairing and broker requests for a test agent: each fills in the record, adds a fresh
 * nonce, then signs with the agent's Ed25519 key the canonical bytes that BrokerCanonical derives
 * from the finished record.
 */
#include "Support/TestAgent.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Base64.h"

namespace pelmora::testing {

std::string TestAgent::nonce() {
  // 16 random bytes encode to 24 Base64 characters ending in "=="; mapping + and / to - and _ and
  // dropping the padding leaves the 22-character URL-safe form.
  std::string text = vostrand::Base64::encode(vostrand::Crypto::randomBytes(16));
  std::string out;
  for (char c : text) {
    if (c == '+') out += '-';
    else if (c == '/') out += '_';
    else if (c != '=') out += c;
  }
  return out;
}

vostrand::PairingRequest TestAgent::pairing(const std::string& name, std::int64_t timestamp) const {
  vostrand::PairingRequest request;
  request.protocolVersion = 1;
  request.agentID = id;
  request.name = name;
  request.publicKey = publicKey();
  request.timestamp = timestamp;
  request.nonce = nonce();
  // Signing comes last, after every field the canonical form may include has been set.
  request.signature = key.sign(vostrand::BrokerCanonical::pairing(request));
  return request;
}

vostrand::SignedBrokerRequest TestAgent::request(const std::string& operation, std::optional<vostrand::UUID> accountID,
                                                 const vostrand::UUID& sessionID, std::int64_t timestamp,
                                                 const std::string& purpose) const {
  vostrand::SignedBrokerRequest request;
  request.protocolVersion = 1;
  request.agentID = id;
  // Each request gets a new random request ID and nonce, so two calls with the same arguments
  // still differ.
  request.requestID = vostrand::UUID::random();
  request.accountID = accountID;
  request.timestamp = timestamp;
  request.nonce = nonce();
  request.sessionID = sessionID;
  request.operation = operation;
  request.purpose = purpose;
  request.signature = key.sign(vostrand::BrokerCanonical::request(request));
  return request;
}

std::string TestAgent::text(const vostrand::PairingRequest& request) { return request.toJSON().dump(); }

std::string TestAgent::text(const vostrand::SignedBrokerRequest& request) { return request.toJSON().dump(); }

}  // namespace pelmora::testing
