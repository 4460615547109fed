/*
 * Builds, decodes and encodes the plaintext backup snapshot. The constructor turns agent access
 * off on every account it receives. fromJSON avoids that by constructing with no accounts and then
 * assigning the decoded accounts and version. Two local helpers check that a key holds an array
 * and that an element is UUID text, throwing DecodingError with typeMismatch or dataCorrupted.
 * toJSON writes the same six keys that fromJSON reads, with createdAt as seconds since the
 * reference date.
 */
#include "VostrandCore/Backup/BackupSnapshot.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/Foundation/JSONCoding.h"

namespace vostrand {

BackupSnapshot::BackupSnapshot(std::vector<OTPAccount> accounts, std::vector<BackupLabel> labels,
                               std::map<std::string, UUID> labelAssignments, std::vector<UUID> order,
                               Date createdAt)
    : createdAt(createdAt),
      accounts(std::move(accounts)),
      labels(std::move(labels)),
      labelAssignments(std::move(labelAssignments)),
      order(std::move(order)) {
  // this-> is needed because the parameter of the same name has already been moved from; the loop
  // runs on the member copy.
  for (auto& account : this->accounts) account.agentAccess = false;
}

namespace {

// Returns a reference into object, so it is valid only as long as the JSON it came from.
const nlohmann::json& requireArray(const nlohmann::json& object, const char* key) {
  const auto& value = JSONCoding::require(object, key);
  if (!value.is_array()) {
    throw DecodingError(DecodingError::typeMismatch, std::string("Expected an array for key \"") + key + "\"");
  }
  return value;
}

UUID uuidElement(const nlohmann::json& value, const char* key) {
  if (!value.is_string()) {
    throw DecodingError(DecodingError::typeMismatch, std::string("Expected a string in \"") + key + "\"");
  }
  auto id = UUID::parse(value.get<std::string>());
  // A string that does not parse is dataCorrupted and a non-string is typeMismatch, so wrong shape
  // and bad content are told apart.
  if (!id) throw DecodingError(DecodingError::dataCorrupted, std::string("Invalid UUID in \"") + key + "\"");
  return *id;
}

}  // namespace

BackupSnapshot BackupSnapshot::fromJSON(const nlohmann::json& object) {
  using namespace JSONCoding;
  const std::int64_t version = integer(object, "version");
  const Date createdAt = storedDate(object, "createdAt");

  std::vector<OTPAccount> accounts;
  for (const auto& element : requireArray(object, "accounts")) accounts.push_back(OTPAccount::fromJSON(element));

  std::vector<BackupLabel> labels;
  for (const auto& element : requireArray(object, "labels")) labels.push_back(BackupLabel::fromJSON(element));

  const auto& assignmentsValue = require(object, "labelAssignments");
  if (!assignmentsValue.is_object()) {
    throw DecodingError(DecodingError::typeMismatch, "Expected an object for key \"labelAssignments\"");
  }
  std::map<std::string, UUID> assignments;
  // Account keys are kept as written and are not checked; only the label side must parse as a
  // UUID.
  for (const auto& [accountId, labelId] : assignmentsValue.items()) {
    assignments.emplace(accountId, uuidElement(labelId, "labelAssignments"));
  }

  std::vector<UUID> order;
  for (const auto& element : requireArray(object, "order")) order.push_back(uuidElement(element, "order"));

  // Decoded as written (version and agent-access flags included); the
  // constructor's rules are for snapshots this system makes.
  BackupSnapshot snapshot({}, std::move(labels), std::move(assignments), std::move(order), createdAt);
  snapshot.version = version;
  // Assigned after construction so that the decoded agentAccess flags survive; passing them to the
  // constructor would clear them.
  snapshot.accounts = std::move(accounts);
  return snapshot;
}

nlohmann::json BackupSnapshot::toJSON() const {
  nlohmann::json accountsJSON = nlohmann::json::array();
  for (const auto& account : accounts) accountsJSON.push_back(account.toJSON());
  nlohmann::json labelsJSON = nlohmann::json::array();
  for (const auto& label : labels) labelsJSON.push_back(label.toJSON());
  nlohmann::json assignmentsJSON = nlohmann::json::object();
  // std::map iterates in key order, so assignments are written sorted by account id text, whatever
  // order they were inserted in.
  for (const auto& [accountId, labelId] : labelAssignments) assignmentsJSON[accountId] = labelId.uuidString();
  nlohmann::json orderJSON = nlohmann::json::array();
  for (const auto& id : order) orderJSON.push_back(id.uuidString());
  return nlohmann::json{{"version", version},
                        {"createdAt", createdAt.secondsSinceReferenceDate()},
                        {"accounts", std::move(accountsJSON)},
                        {"labels", std::move(labelsJSON)},
                        {"labelAssignments", std::move(assignmentsJSON)},
                        {"order", std::move(orderJSON)}};
}

}  // namespace vostrand
