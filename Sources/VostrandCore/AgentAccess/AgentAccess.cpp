/*
 * Converts the agent-access records between their structs and JSON, and maps broker error cases
 * and grant modes to their text codes. Each fromJSON reads required keys through JSONCoding
 * helpers, which throw DecodingError. Each toJSON writes those same keys, adding an optional key
 * only when the field has a value. Text-to-enum lookups scan allCases against the enum-to-text
 * switch, so the two directions cannot disagree.
 */
#include "VostrandCore/AgentAccess/AgentAccess.h"

#include <nlohmann/json.hpp>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace vostrand {

using json = nlohmann::json;

// The text returned here is both the error's message, through the constructor, and the value that
// fromCode matches against.
const char* BrokerError::code(Case kind) {
  switch (kind) {
    case badRequest: return "bad_request";
    case versionUnsupported: return "version_unsupported";
    case agentUnknown: return "agent_unknown";
    case agentDisabled: return "agent_disabled";
    case signatureInvalid: return "signature_invalid";
    case requestExpired: return "request_expired";
    case replayDetected: return "replay_detected";
    case accountUnknown: return "account_unknown";
    case accountNotAuthorized: return "account_not_authorized";
    case approvalDenied: return "approval_denied";
    case rateLimited: return "rate_limited";
    case keychainLocked: return "keychain_locked";
    case totpUnavailable: return "totp_unavailable";
    case internalError: return "internal_error";
  }
  // Fallback for a value outside the enum.
  return "internal_error";
}

// A linear scan over the 14 cases; an unknown code, or one in a different case, yields none.
std::optional<BrokerError::Case> BrokerError::fromCode(std::string_view text) {
  for (Case kind : allCases) {
    if (text == code(kind)) return kind;
  }
  return std::nullopt;
}

namespace GrantModes {

std::string_view rawValue(GrantMode mode) {
  switch (mode) {
    case GrantMode::deny: return "deny";
    // The enumerator has a trailing underscore because auto is a keyword; its text form is plain
    // "auto".
    case GrantMode::auto_: return "auto";
    case GrantMode::confirm: return "confirm";
  }
  return "deny";
}

std::optional<GrantMode> fromRawValue(std::string_view text) {
  for (GrantMode mode : allCases) {
    if (text == rawValue(mode)) return mode;
  }
  return std::nullopt;
}

}  // namespace GrantModes

// A 32-byte digest is cut to its first 8 bytes, which become 16 hex digits. The same key always
// gives the same fingerprint, and AgentRecord and PendingPairing both expose it.
std::string publicKeyFingerprint(ByteView publicKey) {
  const Bytes digest = Crypto::sha256(publicKey);
  return hexString(ByteView(digest).first(8));
}

namespace {

// Shared by AgentGrant and AuditEvent, so an unknown mode fails with the same dataCorrupted
// message in both.
GrantMode decodeMode(const std::string& text) {
  auto mode = GrantModes::fromRawValue(text);
  if (!mode) {
    throw DecodingError(DecodingError::dataCorrupted, "Cannot initialize GrantMode from invalid String value " + text);
  }
  return *mode;
}

// A missing or null key yields none, but a string that is present and is not a mode still throws.
std::optional<GrantMode> optionalMode(const json& object, const char* key) {
  auto text = JSONCoding::optionalString(object, key);
  if (!text) return std::nullopt;
  return decodeMode(*text);
}

// Returns its argument unchanged so callers can loop over it directly; `what` is only used in the
// error message.
const json& requireArray(const json& value, const char* what) {
  if (!value.is_array()) {
    throw DecodingError(DecodingError::typeMismatch, std::string("Expected an array for ") + what);
  }
  return value;
}

}  // namespace

// AgentGrant

bool AgentGrant::isLive(Date at) const {
  // A deny grant is never live, whatever its expiry.
  if (mode == GrantMode::deny) return false;
  // The comparison is strict, so a grant whose expiresAt equals `at` is already expired.
  return !expiresAt || *expiresAt > at;
}

AgentGrant AgentGrant::fromJSON(const json& object) {
  using namespace JSONCoding;
  AgentGrant grant;
  grant.mode = decodeMode(string(object, "mode"));
  // A grant without expiresAt never expires by time.
  grant.expiresAt = optionalStoredDate(object, "expiresAt");
  return grant;
}

json AgentGrant::toJSON() const {
  json object = json::object();
  object["mode"] = std::string(GrantModes::rawValue(mode));
  // Written as seconds since 2001-01-01, the number that optionalStoredDate reads back.
  if (expiresAt) object["expiresAt"] = expiresAt->secondsSinceReferenceDate();
  return object;
}

// AgentRecord

AgentRecord AgentRecord::fromJSON(const json& object) {
  using namespace JSONCoding;
  AgentRecord record;
  record.id = uuid(object, "id");
  record.name = string(object, "name");
  record.publicKey = base64(object, "publicKey");
  record.createdAt = storedDate(object, "createdAt");
  record.enabled = boolean(object, "enabled");
  // require throws on a missing "grants" key, so an agent with no grants still needs an empty
  // object.
  const json& grants = require(object, "grants");
  if (!grants.is_object()) throw DecodingError(DecodingError::typeMismatch, "Expected an object for key \"grants\"");
  for (const auto& [key, value] : grants.items()) {
    // Keys are account UUID texts, which are read in either case; toJSON writes them upper case.
    auto accountID = UUID::parse(key);
    if (!accountID) throw DecodingError(DecodingError::dataCorrupted, "Invalid UUID key in \"grants\"");
    // This is an assignment, so if two keys parse to the same UUID, the one iterated last replaces
    // the earlier one.
    record.grants[*accountID] = AgentGrant::fromJSON(value);
  }
  return record;
}

json AgentRecord::toJSON() const {
  json grantsObject = json::object();
  for (const auto& [accountID, grant] : grants) grantsObject[accountID.uuidString()] = grant.toJSON();
  return json{{"id", id.uuidString()},
              {"name", name},
              {"publicKey", Base64::encode(publicKey)},
              {"createdAt", createdAt.secondsSinceReferenceDate()},
              {"enabled", enabled},
              {"grants", std::move(grantsObject)}};
}

std::vector<AgentRecord> AgentRecord::listFromJSON(const json& array) {
  std::vector<AgentRecord> agents;
  // Any malformed element throws and discards the whole list; no partial list is returned.
  for (const json& element : requireArray(array, "the agents list")) agents.push_back(fromJSON(element));
  return agents;
}

json AgentRecord::listToJSON(const std::vector<AgentRecord>& agents) {
  json array = json::array();
  for (const AgentRecord& agent : agents) array.push_back(agent.toJSON());
  return array;
}

// PairingRequest

PairingRequest PairingRequest::fromJSON(const json& object) {
  using namespace JSONCoding;
  PairingRequest request;
  // The version is only read here; no value is rejected at decoding.
  request.protocolVersion = integer(object, "protocol_version");
  request.agentID = uuid(object, "agent_id");
  request.name = string(object, "name");
  request.publicKey = base64(object, "public_key");
  // The timestamp stays a raw integer of seconds since 1970, not a Date.
  request.timestamp = integer(object, "timestamp");
  request.nonce = string(object, "nonce");
  request.signature = base64(object, "signature");
  return request;
}

json PairingRequest::toJSON() const {
  return json{{"protocol_version", protocolVersion},
              {"agent_id", agentID.uuidString()},
              {"name", name},
              {"public_key", Base64::encode(publicKey)},
              {"timestamp", timestamp},
              {"nonce", nonce},
              {"signature", Base64::encode(signature)}};
}

// SignedBrokerRequest

SignedBrokerRequest SignedBrokerRequest::fromJSON(const json& object) {
  using namespace JSONCoding;
  SignedBrokerRequest request;
  request.protocolVersion = integer(object, "protocol_version");
  request.agentID = uuid(object, "agent_id");
  request.requestID = uuid(object, "request_id");
  // A missing or null account_id reads as none.
  request.accountID = optionalUUID(object, "account_id");
  request.timestamp = integer(object, "timestamp");
  request.nonce = string(object, "nonce");
  request.sessionID = uuid(object, "session_id");
  request.operation = string(object, "operation");
  request.purpose = string(object, "purpose");
  request.signature = base64(object, "signature");
  return request;
}

json SignedBrokerRequest::toJSON() const {
  json object{{"protocol_version", protocolVersion},
              {"agent_id", agentID.uuidString()},
              {"request_id", requestID.uuidString()},
              {"timestamp", timestamp},
              {"nonce", nonce},
              {"session_id", sessionID.uuidString()},
              {"operation", operation},
              {"purpose", purpose},
              {"signature", Base64::encode(signature)}};
  // account_id is written only when present; a none value is never written as null.
  if (accountID) object["account_id"] = accountID->uuidString();
  return object;
}

// BrokerOTP

BrokerOTP BrokerOTP::fromJSON(const json& object) {
  using namespace JSONCoding;
  BrokerOTP answer;
  answer.accountID = uuid(object, "account_id");
  answer.otp = string(object, "otp");
  const std::string expires = string(object, "expires_at");
  // expires_at is the only wire date in this file: an ISO 8601 string rather than a number. A
  // malformed one is dataCorrupted.
  auto date = Date::parseISO8601(expires);
  if (!date) throw DecodingError(DecodingError::dataCorrupted, "Invalid ISO 8601 date for key \"expires_at\"");
  answer.expiresAt = *date;
  answer.secondsRemaining = integer(object, "seconds_remaining");
  answer.requestID = uuid(object, "request_id");
  return answer;
}

json BrokerOTP::toJSON() const {
  return json{{"account_id", accountID.uuidString()},
              {"otp", otp},
              {"expires_at", expiresAt.iso8601()},
              {"seconds_remaining", secondsRemaining},
              {"request_id", requestID.uuidString()}};
}

// BrokerAccount

BrokerAccount BrokerAccount::fromJSON(const json& object) {
  using namespace JSONCoding;
  return BrokerAccount{uuid(object, "id"), string(object, "issuer"), string(object, "name")};
}

json BrokerAccount::toJSON() const {
  return json{{"id", id.uuidString()}, {"issuer", issuer}, {"name", name}};
}

// AuditAccount

AuditAccount AuditAccount::fromJSON(const json& object) {
  using namespace JSONCoding;
  return AuditAccount{uuid(object, "id"), string(object, "label")};
}

json AuditAccount::toJSON() const { return json{{"id", id.uuidString()}, {"label", label}}; }

// AuditEvent

AuditEvent AuditEvent::fromJSON(const json& object) {
  using namespace JSONCoding;
  AuditEvent event;
  event.id = uuid(object, "id");
  // Audit timestamps use the stored seconds-since-2001 form, unlike the ISO 8601 wire dates.
  event.timestamp = storedDate(object, "timestamp");
  event.agentID = optionalUUID(object, "agentID");
  event.accountID = optionalUUID(object, "accountID");
  event.requestID = optionalUUID(object, "requestID");
  event.action = string(object, "action");
  event.policyDecision = string(object, "policyDecision");
  event.approvalMode = optionalMode(object, "approvalMode");
  event.result = string(object, "result");
  // accounts is read by hand. A missing or null key leaves the field none, while an empty array
  // gives an empty list, a difference that toJSON keeps.
  auto found = object.find("accounts");
  if (found != object.end() && !found->is_null()) {
    std::vector<AuditAccount> accounts;
    for (const json& element : requireArray(*found, "key \"accounts\"")) {
      accounts.push_back(AuditAccount::fromJSON(element));
    }
    event.accounts = std::move(accounts);
  }
  return event;
}

json AuditEvent::toJSON() const {
  json object{{"id", id.uuidString()},
              {"timestamp", timestamp.secondsSinceReferenceDate()},
              {"action", action},
              {"policyDecision", policyDecision},
              {"result", result}};
  if (agentID) object["agentID"] = agentID->uuidString();
  if (accountID) object["accountID"] = accountID->uuidString();
  if (requestID) object["requestID"] = requestID->uuidString();
  if (approvalMode) object["approvalMode"] = std::string(GrantModes::rawValue(*approvalMode));
  if (accounts) {
    json array = json::array();
    for (const AuditAccount& account : *accounts) array.push_back(account.toJSON());
    object["accounts"] = std::move(array);
  }
  return object;
}

std::vector<AuditEvent> AuditEvent::listFromJSON(const json& array) {
  std::vector<AuditEvent> events;
  // Events keep their array order, so the log stays oldest first.
  for (const json& element : requireArray(array, "the audit log")) events.push_back(fromJSON(element));
  return events;
}

json AuditEvent::listToJSON(const std::vector<AuditEvent>& events) {
  json array = json::array();
  for (const AuditEvent& event : events) array.push_back(event.toJSON());
  return array;
}

}  // namespace vostrand
