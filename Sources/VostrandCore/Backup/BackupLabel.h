#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "VostrandCore/Foundation/UUID.h"

namespace vostrand {

// A user label as a backup carries it. The colour is the application's raw
// colour text, passed through unchecked in both directions: the core knows no
// palette.
struct BackupLabel {
  UUID id;
  std::string name;
  std::string color;

  BackupLabel(UUID id, std::string name, std::string color)
      : id(id), name(std::move(name)), color(std::move(color)) {}

  // JSON object with "id", "name" and "color"; all three are required.
  static BackupLabel fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const BackupLabel&) const = default;
};

}  // namespace vostrand
