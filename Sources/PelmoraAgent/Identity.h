#pragma once

#include <nlohmann/json_fwd.hpp>

#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// The agent's own identity, kept in "identity.json" of its profile:
// {"agentID": UUID text, "privateKey": standard Base64 of the 32-byte key}.
struct Identity {
  vostrand::UUID agentID;
  vostrand::Bytes privateKey;  // raw Ed25519 private key (the 32-byte seed)

  // Throws vostrand::DecodingError; unknown keys are ignored.
  static Identity fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;
};

}  // namespace pelmora
