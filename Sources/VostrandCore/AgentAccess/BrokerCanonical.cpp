/*
 * Builds the exact byte strings that agent signatures cover. bytes() writes the label and then
 * each field as a four-byte big-endian length followed by its bytes. pairing() and request() only
 * choose the fields and their text forms for the two message kinds: numbers come from
 * std::to_string and UUIDs from uuidString. Any change to field order or text form changes every
 * signature, for signer and verifier alike.
 */
#include "VostrandCore/AgentAccess/BrokerCanonical.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "VostrandCore/Foundation/Base64.h"

namespace vostrand::BrokerCanonical {

Bytes bytes(std::string_view label, const std::vector<std::string>& fields) {
  Bytes out(label.begin(), label.end());
  for (const std::string& field : fields) {
    // A cut length would let one field's bytes be read as the next one's.
    if (field.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("Canonical field longer than 4294967295 bytes");
    }
    // Example: a 300-byte field gives n = 0x0000012C, written as the bytes 00 00 01 2C before the
    // field's own bytes.
    const auto n = static_cast<std::uint32_t>(field.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

Bytes pairing(const PairingRequest& request) {
  return bytes(pairingLabel, {std::to_string(request.protocolVersion), request.agentID.uuidString(), request.name,
                              Base64::encode(request.publicKey), std::to_string(request.timestamp), request.nonce});
}

Bytes request(const SignedBrokerRequest& request) {
  return bytes(requestLabel,
               {std::to_string(request.protocolVersion), request.agentID.uuidString(), request.requestID.uuidString(),
                request.accountID ? request.accountID->uuidString() : std::string(), std::to_string(request.timestamp),
                request.nonce, request.sessionID.uuidString(), request.operation, request.purpose});
}

}  // namespace vostrand::BrokerCanonical
