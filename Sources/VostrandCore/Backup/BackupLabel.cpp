/*
 * Converts a backup label to and from a JSON object with three keys. Decoding goes through the
 * JSONCoding readers, and encoding writes the id as its UUID text.
 */
#include "VostrandCore/Backup/BackupLabel.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/Foundation/JSONCoding.h"

namespace vostrand {

BackupLabel BackupLabel::fromJSON(const nlohmann::json& object) {
  using namespace JSONCoding;
  return BackupLabel(uuid(object, "id"), string(object, "name"), string(object, "color"));
}

nlohmann::json BackupLabel::toJSON() const {
  return nlohmann::json{{"id", id.uuidString()}, {"name", name}, {"color", color}};
}

}  // namespace vostrand
