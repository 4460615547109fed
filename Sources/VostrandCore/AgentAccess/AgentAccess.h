#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/Error.h"
#include "VostrandCore/Foundation/UUID.h"

// The records that the application and the agent client exchange, and the
// records the broker keeps about agents. The JSON forms are shared by both
// sides, so every key here is part of the protocol.
//
// Two JSON forms exist:
//  - wire form (local API): snake_case keys, dates as ISO 8601 with whole
//    seconds (PairingRequest, SignedBrokerRequest, BrokerOTP, BrokerAccount);
//  - stored form (agents list, audit log): the field names as keys, dates as
//    seconds since 2001-01-01 (AgentGrant, AgentRecord, AuditAccount, AuditEvent).
// No record has both. In either form UUIDs are written upper case (read in
// either case), bytes as strict standard Base64, and an optional field that is
// none is left out (a missing key or null reads as none). Decoding ignores keys
// it does not know and throws DecodingError for anything else that is wrong.
namespace vostrand {

// The broker's failures. The code is the error's only text: it is what the
// local API answers as {"error": code}, and what the agent client reads back.
class BrokerError : public Error {
 public:
  enum Case {
    badRequest,
    versionUnsupported,
    agentUnknown,
    agentDisabled,
    signatureInvalid,
    requestExpired,
    replayDetected,
    accountUnknown,
    accountNotAuthorized,
    approvalDenied,
    rateLimited,
    keychainLocked,
    totpUnavailable,
    internalError,
  };

  static constexpr std::array<Case, 14> allCases{
      badRequest,     versionUnsupported,   agentUnknown,   agentDisabled, signatureInvalid,
      requestExpired, replayDetected,       accountUnknown, accountNotAuthorized,
      approvalDenied, rateLimited,          keychainLocked, totpUnavailable, internalError};

  explicit BrokerError(Case kind) : Error(code(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  // The wire code, e.g. "signature_invalid".
  std::string code() const { return code(kind_); }
  bool operator==(const BrokerError& other) const { return kind_ == other.kind_; }

  static const char* code(Case kind);
  // The case whose code is exactly `text` (byte for byte); none otherwise.
  static std::optional<Case> fromCode(std::string_view text);

 private:
  Case kind_;
};

enum class GrantMode { deny, auto_, confirm };

namespace GrantModes {
inline constexpr std::array<GrantMode, 3> allCases{GrantMode::deny, GrantMode::auto_, GrantMode::confirm};
// "deny", "auto", "confirm".
std::string_view rawValue(GrantMode mode);
// Exact, case-sensitive match of a raw value.
std::optional<GrantMode> fromRawValue(std::string_view text);
}  // namespace GrantModes

// The first 8 bytes of SHA-256 of a raw public key as 16 lower-case hex digits.
std::string publicKeyFingerprint(ByteView publicKey);

// An agent's right to one account. Stored form: {"mode", "expiresAt"?}.
struct AgentGrant {
  GrantMode mode = GrantMode::deny;
  std::optional<Date> expiresAt;

  // Not deny, and without an end or with an end strictly after `at`.
  bool isLive(Date at) const;

  static AgentGrant fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const AgentGrant&) const = default;
};

// One paired agent, as kept in the stored agents list. Stored form:
// {"id", "name", "publicKey", "createdAt", "enabled", "grants"} where "grants" is
// an object keyed by the account UUID text.
struct AgentRecord {
  UUID id;
  std::string name;
  Bytes publicKey;
  Date createdAt;
  bool enabled = true;
  std::map<UUID, AgentGrant> grants;

  std::string fingerprint() const { return publicKeyFingerprint(publicKey); }

  static AgentRecord fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;
  // The agents list: a JSON array of records.
  static std::vector<AgentRecord> listFromJSON(const nlohmann::json& array);
  static nlohmann::json listToJSON(const std::vector<AgentRecord>& agents);

  bool operator==(const AgentRecord&) const = default;
};

// An agent's self-signed request to be paired. Wire form with the keys
// "protocol_version", "agent_id", "name", "public_key", "timestamp", "nonce",
// "signature".
struct PairingRequest {
  std::int64_t protocolVersion = 0;
  UUID agentID;
  std::string name;
  Bytes publicKey;
  std::int64_t timestamp = 0;  // whole seconds since 1970
  std::string nonce;
  Bytes signature;

  static PairingRequest fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const PairingRequest&) const = default;
};

// A pairing request waiting for the user's decision; held in memory only.
struct PendingPairing {
  UUID id;
  PairingRequest request;
  Date createdAt;

  std::string fingerprint() const { return publicKeyFingerprint(request.publicKey); }

  bool operator==(const PendingPairing&) const = default;
};

// An agent's signed request for its account list ("accounts") or one code
// ("otp"). Wire form with the keys "protocol_version", "agent_id", "request_id",
// "account_id"?, "timestamp", "nonce", "session_id", "operation", "purpose",
// "signature".
struct SignedBrokerRequest {
  std::int64_t protocolVersion = 0;
  UUID agentID;
  UUID requestID;
  std::optional<UUID> accountID;
  std::int64_t timestamp = 0;  // whole seconds since 1970
  std::string nonce;
  UUID sessionID;
  std::string operation;
  std::string purpose;
  Bytes signature;

  static SignedBrokerRequest fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const SignedBrokerRequest&) const = default;
};

// The answer to a code request. Wire form with the keys "account_id", "otp",
// "expires_at" (ISO 8601, whole seconds), "seconds_remaining", "request_id".
struct BrokerOTP {
  UUID accountID;
  std::string otp;
  Date expiresAt;
  std::int64_t secondsRemaining = 0;
  UUID requestID;

  static BrokerOTP fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const BrokerOTP&) const = default;
};

// One account as an agent sees it. Wire form {"id", "issuer", "name"}.
struct BrokerAccount {
  UUID id;
  std::string issuer;
  std::string name;

  static BrokerAccount fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const BrokerAccount&) const = default;
};

// An account as named in an audit entry. Stored form {"id", "label"}.
struct AuditAccount {
  UUID id;
  std::string label;

  static AuditAccount fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  bool operator==(const AuditAccount&) const = default;
};

// One audit-log entry. Stored form with the keys "id", "timestamp",
// "agentID"?, "accountID"?, "requestID"?, "action", "policyDecision",
// "approvalMode"?, "result", "accounts"?.
struct AuditEvent {
  UUID id;
  Date timestamp;
  std::optional<UUID> agentID;
  std::optional<UUID> accountID;
  std::optional<UUID> requestID;
  std::string action;
  std::string policyDecision;
  std::optional<GrantMode> approvalMode;
  std::string result;
  std::optional<std::vector<AuditAccount>> accounts;

  static AuditEvent fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;
  // A log: a JSON array of events, oldest first.
  static std::vector<AuditEvent> listFromJSON(const nlohmann::json& array);
  static nlohmann::json listToJSON(const std::vector<AuditEvent>& events);

  bool operator==(const AuditEvent&) const = default;
};

}  // namespace vostrand
