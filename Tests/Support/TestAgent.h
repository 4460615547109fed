#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora::testing {

// An agent's identity for tests that talk to the broker or the local API: it
// builds pairing requests and signed requests exactly as an agent client must.
struct TestAgent {
  vostrand::UUID id = vostrand::UUID::random();
  vostrand::Ed25519PrivateKey key = vostrand::Ed25519PrivateKey::generate();

  vostrand::Bytes publicKey() const { return key.publicKey().raw(); }
  std::string fingerprint() const { return vostrand::publicKeyFingerprint(publicKey()); }

  // 22 characters of the URL-safe Base64 alphabet, as the agent client makes them.
  static std::string nonce();

  vostrand::PairingRequest pairing(const std::string& name, std::int64_t timestamp) const;
  vostrand::SignedBrokerRequest request(const std::string& operation, std::optional<vostrand::UUID> accountID,
                                        const vostrand::UUID& sessionID, std::int64_t timestamp,
                                        const std::string& purpose = "Aanmelden") const;

  // The compact JSON text of a record, as sent on the wire.
  static std::string text(const vostrand::PairingRequest& request);
  static std::string text(const vostrand::SignedBrokerRequest& request);
};

}  // namespace pelmora::testing
