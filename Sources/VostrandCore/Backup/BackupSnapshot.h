#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Backup/BackupLabel.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/UUID.h"

namespace vostrand {

// The plaintext of one cloud backup: every account with its secret, the labels,
// which label each account carries, and the user's manual order.
struct BackupSnapshot {
  std::int64_t version = 1;
  Date createdAt;
  std::vector<OTPAccount> accounts;
  std::vector<BackupLabel> labels;
  // Account id text -> label id.
  std::map<std::string, UUID> labelAssignments;
  std::vector<UUID> order;

  // Version 1; every account is copied with agent access off, since a backup
  // never grants an agent anything. Nothing else is checked: duplicates and
  // dangling ids are the restoring side's concern.
  BackupSnapshot(std::vector<OTPAccount> accounts, std::vector<BackupLabel> labels,
                 std::map<std::string, UUID> labelAssignments, std::vector<UUID> order, Date createdAt);

  // All six keys are required; unknown keys are ignored. Accounts run the full
  // account decoder, so one bad account fails the whole snapshot (DecodingError
  // or TOTPError). The version is read as written, not checked.
  static BackupSnapshot fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const BackupSnapshot&) const = default;
};

}  // namespace vostrand
