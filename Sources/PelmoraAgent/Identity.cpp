/*
 * Turns the agent identity to and from JSON. The UUID is stored as text and the private key as
 * standard Base64, and reading goes through the JSONCoding helpers.
 */
#include "PelmoraAgent/Identity.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace pelmora {

Identity Identity::fromJSON(const nlohmann::json& object) {
  using namespace vostrand::JSONCoding;
  return Identity{uuid(object, "agentID"), base64(object, "privateKey")};
}

nlohmann::json Identity::toJSON() const {
  return nlohmann::json{{"agentID", agentID.uuidString()}, {"privateKey", vostrand::Base64::encode(privateKey)}};
}

}  // namespace pelmora
