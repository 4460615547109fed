#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Bytes.h"

// The byte strings that agents sign: a label naming the message kind (ending in
// one zero byte), then each field as a 4-byte big-endian UTF-8 length and its
// bytes. Signer and verifier rebuild them from the decoded record, so UUIDs are
// always upper case and the key is the Base64 of the decoded bytes, whatever the
// JSON carried. The signature itself is never part of them.
namespace vostrand::BrokerCanonical {

// Both labels include their terminating zero byte.
inline constexpr std::string_view pairingLabel{"pelmora-pair-v1\0", 16};
inline constexpr std::string_view requestLabel{"pelmora-request-v1\0", 19};

// Protocol version, agent id, name, public key, timestamp, nonce.
Bytes pairing(const PairingRequest& request);
// Protocol version, agent id, request id, account id (empty when none),
// timestamp, nonce, session id, operation, purpose.
Bytes request(const SignedBrokerRequest& request);

// The label's bytes followed by each field as length and bytes. Throws
// std::length_error for a field longer than a 32-bit length can state.
Bytes bytes(std::string_view label, const std::vector<std::string>& fields);

}  // namespace vostrand::BrokerCanonical
