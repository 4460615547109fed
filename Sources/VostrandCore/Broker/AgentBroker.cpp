/*
 * Implements the agent broker: pairing new agents through a signed request and a user decision,
 * signed requests that list granted accounts or issue a one-time code, administration of agents
 * and grants, and a bounded audit log. Methods that change agents reload the list, edit a copy,
 * and let that copy replace agents_ only after a successful save. Rate counters, replay keys and
 * pending pairings live only in memory, timed by the clock. authenticate runs the shared checks,
 * and otp repeats the grant checks under lock_ after any user approval.
 */
#include "VostrandCore/Broker/AgentBroker.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Unicode.h"
#include "VostrandCore/Keychain/KeychainError.h"

namespace vostrand {

namespace {

// Durations in seconds: rate counts look back rateWindow, replay keys live for replayWindow, a
// pending pairing expires after pairingLifetime, and a timestamp may differ from the clock by up
// to maxClockSkew in either direction.
constexpr double rateWindow = 60;
constexpr double replayWindow = 120;
constexpr double pairingLifetime = 120;
constexpr double maxClockSkew = 45;

// Caps per rateWindow: pairing attempts overall, invalid signatures per agent, requests per agent,
// requests per agent and account, and denied audit entries. The pair-replay, pending, replay and
// audit caps bound sizes rather than rates.
constexpr std::size_t maxPairAttempts = 30;
constexpr std::size_t maxPairReplayKeys = 1024;
constexpr std::size_t maxPending = 3;
constexpr std::size_t maxInvalidSignatures = 5;
constexpr std::size_t maxReplayKeys = 4094;
constexpr std::size_t maxAgentRequests = 20;
constexpr std::size_t maxAccountRequests = 6;
constexpr std::size_t maxDeniedAudits = 30;
constexpr std::size_t maxAuditEvents = 500;

// Names and purposes are counted in grapheme clusters, as is the audit action prefix.
constexpr std::size_t maxNameCharacters = 64;
constexpr std::size_t maxPurposeCharacters = 160;
constexpr std::size_t maxActionCharacters = 24;

using Instants = std::vector<double>;

// The instants t with now - t < window: an entry exactly `window` old has left.
Instants inWindow(const Instants& instants, double now, double window) {
  Instants kept;
  kept.reserve(instants.size() + 1);
  for (double t : instants) {
    // Example: with now = 100 and a window of 60, t = 40 is dropped and t = 41 is kept.
    if (now - t < window) kept.push_back(t);
  }
  return kept;
}

template <typename Map>
void pruneKeyed(Map& map, double now, double window) {
  // Applies the same rule as inWindow to maps from a key to its last-seen instant, erasing in
  // place.
  for (auto it = map.begin(); it != map.end();) {
    if (now - it->second < window) {
      ++it;
    } else {
      it = map.erase(it);
    }
  }
}

bool hasNonceForm(std::string_view nonce) {
  // Accepts 22 to 64 characters drawn from letters, digits, '-' and '_'; anything else, '='
  // padding included, fails.
  if (nonce.size() < 22 || nonce.size() > 64) return false;
  return std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// No control or format character. Text that is not UTF-8 fails too: it cannot
// have come from a JSON string, and it could not be stored as JSON.
bool passesDisplayTextCheck(std::string_view text) {
  if (!Unicode::isValidUTF8(text)) return false;
  for (char32_t scalar : Unicode::decodeUTF8(text)) {
    const auto category = Unicode::generalCategory(scalar);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
  }
  return true;
}

bool withinClockSkew(double now, std::int64_t timestamp) {
  // Symmetric: with now = 1000, timestamps from 955 to 1045 pass and 1046 fails.
  return std::fabs(now - static_cast<double>(timestamp)) <= maxClockSkew;
}

// The first 24 user-perceived characters, as valid UTF-8 whatever came in.
std::string auditAction(std::string_view action) {
  if (!Unicode::isValidUTF8(action)) {
    // Invalid input is decoded and re-encoded first, so the prefix is cut from well-formed UTF-8.
    return Unicode::graphemePrefix(Unicode::encodeUTF8(Unicode::decodeUTF8(action)), maxActionCharacters);
  }
  return Unicode::graphemePrefix(action, maxActionCharacters);
}

const AgentRecord* findAgent(const std::vector<AgentRecord>& agents, const UUID& id) {
  auto it = std::find_if(agents.begin(), agents.end(), [&](const AgentRecord& a) { return a.id == id; });
  return it == agents.end() ? nullptr : &*it;
}

// Mutable twin of the lookup above, used to edit a record inside a copy before that copy is saved.
AgentRecord* findAgent(std::vector<AgentRecord>& agents, const UUID& id) {
  auto it = std::find_if(agents.begin(), agents.end(), [&](const AgentRecord& a) { return a.id == id; });
  return it == agents.end() ? nullptr : &*it;
}

bool verifySignature(ByteView publicKey, ByteView signature, ByteView message) {
  // A key that fromRaw rejects counts as a failed signature rather than an error.
  auto key = Ed25519PublicKey::fromRaw(publicKey);
  return key && key->verify(signature, message);
}

std::string nonceKey(const SignedBrokerRequest& request) {
  // The "n:" and "r:" prefixes keep an agent's nonce keys and request-id keys from colliding in
  // the shared replay_ map.
  return "n:" + request.agentID.uuidString() + ":" + request.nonce;
}

std::string requestKey(const SignedBrokerRequest& request) {
  return "r:" + request.agentID.uuidString() + ":" + request.requestID.uuidString();
}

// A copy of the list under `key`, empty when there is none; looking does not add an entry.
template <typename Map, typename Key>
Instants listFor(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? Instants{} : it->second;
}

std::string accountKey(const UUID& agentID, const UUID& accountID) {
  return agentID.uuidString() + ":" + accountID.uuidString();
}

}  // namespace

// Both loads run in the constructor, so a persistence failure aborts construction. sessionID_ is
// fresh for each broker, so requests signed for another instance's session are refused.
AgentBroker::AgentBroker(BrokerAccountProvider& accounts, BrokerPersistence& persistence, const Clock& clock)
    : sessionID_(UUID::random()), accounts_(accounts), persistence_(persistence), clock_(clock) {
  std::lock_guard guard(lock_);
  agents_ = persistence_.loadAgents();
  audit_ = persistence_.loadAudit();
}

// ---------------------------------------------------------------------------
// Shared steps

void AgentBroker::appendAudit(const std::optional<UUID>& agentID, const std::optional<UUID>& accountID,
                              const std::optional<UUID>& requestID, std::string_view action,
                              std::string_view decision, std::optional<GrantMode> mode, std::string_view result,
                              std::optional<std::vector<AuditAccount>> accounts) {
  std::lock_guard guard(lock_);
  // Only denied events are counted against this budget, so allowed and pending entries are never
  // skipped by it.
  if (decision == "denied") {
    // A flood of refused requests must not push every earlier event out of the
    // 500-entry log; the refusal itself still reaches the caller.
    const double now = nowSeconds();
    deniedAuditTimes_ = inWindow(deniedAuditTimes_, now, rateWindow);
    if (deniedAuditTimes_.size() >= maxDeniedAudits) return;
    deniedAuditTimes_.push_back(now);
  }

  AuditEvent event;
  event.id = UUID::random();
  event.timestamp = clock_.now();
  event.agentID = agentID;
  event.accountID = accountID;
  event.requestID = requestID;
  event.action = auditAction(action);
  event.policyDecision = std::string(decision);
  event.approvalMode = mode;
  event.result = std::string(result);
  event.accounts = std::move(accounts);

  // The log is changed in place rather than copied (every code request comes
  // here), and put back as it was when the save fails.
  const std::size_t dropCount = audit_.size() >= maxAuditEvents ? audit_.size() - (maxAuditEvents - 1) : 0;
  const auto dropEnd = audit_.begin() + static_cast<std::ptrdiff_t>(dropCount);
  // The dropped events are kept aside so that exactly these can be put back at the front if
  // saveAudit throws.
  std::vector<AuditEvent> dropped(std::make_move_iterator(audit_.begin()), std::make_move_iterator(dropEnd));
  audit_.erase(audit_.begin(), dropEnd);
  bool appended = false;
  try {
    audit_.push_back(std::move(event));
    appended = true;
    persistence_.saveAudit(audit_);
  } catch (...) {
    // No allocation here: the erased and the appended places are still reserved.
    if (appended) audit_.pop_back();
    audit_.insert(audit_.begin(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
    throw;
  }
}

// ---------------------------------------------------------------------------
// Listing and administration

std::vector<AgentRecord> AgentBroker::registeredAgents() {
  std::lock_guard guard(lock_);
  try {
    agents_ = persistence_.loadAgents();
  } catch (...) {
    // The listing is refreshed every second; a passing failure keeps the last good list.
  }
  // Returns a copy, so callers may keep it after the lock is released.
  return agents_;
}

std::vector<AuditEvent> AgentBroker::auditEvents() {
  std::lock_guard guard(lock_);
  // Newest first: the stored log is oldest first and is reversed on every call.
  return std::vector<AuditEvent>(audit_.rbegin(), audit_.rend());
}

void AgentBroker::setEnabled(bool enabled, const UUID& agentID) {
  std::lock_guard guard(lock_);
  // Reloaded first so that the edit applies to what is stored now, not to an older in-memory list.
  agents_ = persistence_.loadAgents();
  std::vector<AgentRecord> copy = agents_;
  AgentRecord* agent = findAgent(copy, agentID);
  if (agent == nullptr) throw BrokerError(BrokerError::agentUnknown);
  agent->enabled = enabled;
  persistence_.saveAgents(copy);
  // agents_ takes the copy only after saveAgents has returned, so a failed save leaves memory
  // matching the stored list.
  agents_ = std::move(copy);
}

void AgentBroker::setGrant(const AgentGrant& grant, const UUID& agentID, const UUID& accountID) {
  std::lock_guard guard(lock_);
  agents_ = persistence_.loadAgents();
  std::vector<AgentRecord> copy = agents_;
  AgentRecord* agent = findAgent(copy, agentID);
  if (agent == nullptr) throw BrokerError(BrokerError::agentUnknown);
  const std::optional<OTPAccount> account = accounts_.account(accountID);
  if (!account) throw BrokerError(BrokerError::accountUnknown);
  // A deny grant may be stored for an account without agent access; any other mode needs the
  // account's agentAccess flag.
  if (grant.mode != GrantMode::deny && !account->agentAccess) throw BrokerError(BrokerError::accountNotAuthorized);
  // Overwrites any earlier grant that agent held for the same account.
  agent->grants[accountID] = grant;
  persistence_.saveAgents(copy);
  agents_ = std::move(copy);
}

void AgentBroker::revoke(const UUID& agentID) {
  std::lock_guard guard(lock_);
  agents_ = persistence_.loadAgents();
  std::vector<AgentRecord> kept;
  kept.reserve(agents_.size());
  for (const AgentRecord& agent : agents_) {
    if (agent.id != agentID) kept.push_back(agent);
  }
  // An unchanged size means no record had that id.
  if (kept.size() == agents_.size()) throw BrokerError(BrokerError::agentUnknown);
  persistence_.saveAgents(kept);
  agents_ = std::move(kept);
}

void AgentBroker::clearGrants(const UUID& accountID) {
  std::lock_guard guard(lock_);
  agents_ = persistence_.loadAgents();
  std::vector<AgentRecord> copy = agents_;
  // Agents without a grant for the account are unaffected; the save runs even when nothing
  // changed.
  for (AgentRecord& agent : copy) agent.grants.erase(accountID);
  persistence_.saveAgents(copy);
  agents_ = std::move(copy);
}

void AgentBroker::clearAudit() {
  std::lock_guard guard(lock_);
  // Saved before memory is cleared, so a failed save leaves audit_ untouched.
  persistence_.saveAudit({});
  audit_.clear();
}

// ---------------------------------------------------------------------------
// Pairing

UUID AgentBroker::submitPairing(const PairingRequest& request) {
  std::lock_guard guard(lock_);
  const double now = nowSeconds();

  // Counted before any validation, so malformed and failing attempts use up the budget as well.
  pairAttemptTimes_ = inWindow(pairAttemptTimes_, now, rateWindow);
  if (pairAttemptTimes_.size() >= maxPairAttempts) throw BrokerError(BrokerError::rateLimited);
  pairAttemptTimes_.push_back(now);

  agents_ = persistence_.loadAgents();
  pruneKeyed(pairReplay_, now, replayWindow);

  // Audits the refusal and then throws; if the audit save itself throws, that exception replaces
  // the BrokerError.
  auto refuse = [&](BrokerError::Case kind) {
    appendAudit(request.agentID, std::nullopt, std::nullopt, "pair", "denied", std::nullopt, BrokerError::code(kind),
                std::nullopt);
    throw BrokerError(kind);
  };

  if (request.protocolVersion != protocolVersion) refuse(BrokerError::versionUnsupported);

  // Every check in the lambda ends as badRequest, so the caller cannot tell which one failed. An
  // agent id or key already used by a stored agent or a pending pairing is refused here.
  const bool valid = [&] {
    if (Unicode::trimmed(request.name).empty()) return false;
    if (Unicode::graphemeCount(request.name) > maxNameCharacters) return false;
    if (request.publicKey.size() != Ed25519PublicKey::keySize) return false;
    if (!passesDisplayTextCheck(request.name)) return false;
    if (!hasNonceForm(request.nonce)) return false;
    if (!withinClockSkew(now, request.timestamp)) return false;
    if (pairReplay_.size() >= maxPairReplayKeys) return false;
    if (pending_.size() >= maxPending) return false;
    for (const AgentRecord& agent : agents_) {
      if (agent.id == request.agentID || agent.publicKey == request.publicKey) return false;
    }
    for (const auto& [id, pairing] : pending_) {
      if (pairing.request.agentID == request.agentID || pairing.request.publicKey == request.publicKey) return false;
    }
    return true;
  }();
  if (!valid) refuse(BrokerError::badRequest);

  const std::string replayKey = request.agentID.uuidString() + ":" + request.nonce;
  // Replay is tested before the signature, but the key is stored only after a valid signature, so
  // unsigned requests cannot fill pairReplay_.
  if (pairReplay_.contains(replayKey)) refuse(BrokerError::replayDetected);

  if (!verifySignature(request.publicKey, request.signature, BrokerCanonical::pairing(request))) {
    refuse(BrokerError::signatureInvalid);
  }

  pairReplay_[replayKey] = now;
  const UUID pairingID = UUID::random();
  // createdAt carries the same now used for the checks; pendingPairings and decidePairing measure
  // it against pairingLifetime.
  pending_[pairingID] = PendingPairing{pairingID, request, Date{now}};
  appendAudit(request.agentID, std::nullopt, pairingID, "pair", "pending", std::nullopt, "pending", std::nullopt);
  return pairingID;
}

std::string AgentBroker::pairingStatus(const UUID& pairingID) {
  std::lock_guard guard(lock_);
  // For a pairing that is no longer pending, the result of the newest "pair" audit event for that
  // id is returned; if the log holds none, the answer is "unknown".
  if (pending_.contains(pairingID)) return "pending";
  for (auto it = audit_.rbegin(); it != audit_.rend(); ++it) {
    if (it->requestID == pairingID && it->action == "pair") return it->result;
  }
  return "unknown";
}

std::vector<PendingPairing> AgentBroker::pendingPairings() {
  std::lock_guard guard(lock_);
  const double now = nowSeconds();
  std::vector<PendingPairing> remaining;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Expired pairings are erased as a side effect of listing; one exactly pairingLifetime old
    // counts as expired.
    if (now - it->second.createdAt.secondsSince1970 >= pairingLifetime) {
      it = pending_.erase(it);
    } else {
      remaining.push_back(it->second);
      ++it;
    }
  }
  // Sorted by creation time, oldest first, whatever order pending_ yields.
  std::stable_sort(remaining.begin(), remaining.end(),
                   [](const PendingPairing& a, const PendingPairing& b) { return a.createdAt < b.createdAt; });
  return remaining;
}

void AgentBroker::decidePairing(const UUID& pairingID, bool approve) {
  std::lock_guard guard(lock_);
  agents_ = persistence_.loadAgents();

  auto found = pending_.find(pairingID);
  std::optional<PendingPairing> pairing;
  if (found != pending_.end()) {
    // Removed from pending_ before the expiry check, so an expired pairing is gone after any
    // decision, and a second decision reports requestExpired.
    pairing = std::move(found->second);
    pending_.erase(found);
  }
  if (!pairing || nowSeconds() - pairing->createdAt.secondsSince1970 >= pairingLifetime) {
    throw BrokerError(BrokerError::requestExpired);
  }

  const PairingRequest& request = pairing->request;
  if (approve) {
    AgentRecord record;
    record.id = request.agentID;
    // The stored name is trimmed, matching the emptiness check made at submission.
    record.name = Unicode::trimmed(request.name);
    record.publicKey = request.publicKey;
    record.createdAt = clock_.now();
    record.enabled = true;
    std::vector<AgentRecord> updated = agents_;
    updated.push_back(std::move(record));
    // If this save throws, the pairing has already left pending_ and the agent must pair again.
    persistence_.saveAgents(updated);
    agents_ = std::move(updated);
    appendAudit(request.agentID, std::nullopt, pairingID, "pair", "approved", std::nullopt, "approved", std::nullopt);
  } else {
    appendAudit(request.agentID, std::nullopt, pairingID, "pair", "denied", std::nullopt, "user_denied",
                std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// Signed requests

AgentBroker::Authorized AgentBroker::authenticate(const SignedBrokerRequest& request) {
  std::lock_guard guard(lock_);
  const double now = nowSeconds();
  try {
    return authenticateSteps(request, Date{now});
  } catch (...) {
    // Any failure, keychain and persistence exceptions included, is mapped to one BrokerError case
    // before it is audited and rethrown.
    const BrokerError::Case mapped = mapFailure(std::current_exception());
    // A failed audit save replaces the refusal with the storage error.
    appendAudit(request.agentID, request.accountID, request.requestID, request.operation, "denied", std::nullopt,
                BrokerError::code(mapped), std::nullopt);
    throw BrokerError(mapped);
  }
}

AgentBroker::Authorized AgentBroker::authenticateSteps(const SignedBrokerRequest& request, Date nowDate) {
  const double now = nowDate.secondsSince1970;
  agents_ = persistence_.loadAgents();

  if (request.protocolVersion != protocolVersion) throw BrokerError(BrokerError::versionUnsupported);
  const bool isOTP = request.operation == "otp";
  if (!isOTP && request.operation != "accounts") throw BrokerError(BrokerError::badRequest);
  if (Unicode::graphemeCount(request.purpose) > maxPurposeCharacters || !passesDisplayTextCheck(request.purpose)) {
    throw BrokerError(BrokerError::badRequest);
  }
  if (!hasNonceForm(request.nonce)) throw BrokerError(BrokerError::badRequest);
  // A request must carry this broker's sessionID_; one signed against another instance's session
  // is refused.
  if (request.sessionID != sessionID_) throw BrokerError(BrokerError::badRequest);
  // An otp request must name an account, and an accounts request must not.
  if (request.accountID.has_value() != isOTP) throw BrokerError(BrokerError::badRequest);
  if (!withinClockSkew(now, request.timestamp)) throw BrokerError(BrokerError::requestExpired);

  const AgentRecord* agent = findAgent(agents_, request.agentID);
  if (agent == nullptr) throw BrokerError(BrokerError::agentUnknown);
  if (!agent->enabled) throw BrokerError(BrokerError::agentDisabled);

  // Checked before verifying, so an agent at five invalid signatures inside the window is refused
  // even with a valid one until the oldest leaves the window.
  Instants invalid = inWindow(listFor(invalidTimes_, request.agentID), now, rateWindow);
  if (invalid.size() >= maxInvalidSignatures) throw BrokerError(BrokerError::rateLimited);
  if (!verifySignature(agent->publicKey, request.signature, BrokerCanonical::request(request))) {
    // Only failures are recorded; a valid signature leaves the count unchanged.
    invalid.push_back(now);
    invalidTimes_[request.agentID] = std::move(invalid);
    throw BrokerError(BrokerError::signatureInvalid);
  }

  // Replay keys are stored only after the signature verifies, so forged requests cannot use up an
  // agent's nonce or request id.
  pruneKeyed(replay_, now, replayWindow);
  const std::string nKey = nonceKey(request);
  const std::string rKey = requestKey(request);
  if (replay_.contains(nKey) || replay_.contains(rKey)) throw BrokerError(BrokerError::replayDetected);
  if (replay_.size() > maxReplayKeys) throw BrokerError(BrokerError::rateLimited);
  replay_[nKey] = now;
  replay_[rKey] = now;

  // Entries with no instant inside the window are erased, so accountTimes_ does not keep every
  // agent-account pair ever used.
  for (auto it = accountTimes_.begin(); it != accountTimes_.end();) {
    const bool live = std::any_of(it->second.begin(), it->second.end(), [&](double t) { return now - t < rateWindow; });
    if (live) {
      ++it;
    } else {
      it = accountTimes_.erase(it);
    }
  }

  Instants requests = inWindow(listFor(requestTimes_, request.agentID), now, rateWindow);
  // The agent-wide count applies to both operations and runs before the otp-only checks, so a
  // request refused later still counts.
  if (requests.size() >= maxAgentRequests) throw BrokerError(BrokerError::rateLimited);
  requests.push_back(now);
  requestTimes_[request.agentID] = std::move(requests);

  Authorized authorized{agent->id, agent->publicKey, request.accountID, request.requestID, request.operation,
                        std::nullopt};
  if (!isOTP) return authorized;

  const std::string key = accountKey(request.agentID, *request.accountID);
  Instants perAccount = inWindow(listFor(accountTimes_, key), now, rateWindow);
  // The per-account count is taken before the account and grant are checked, so requests for an
  // ungranted account also use it up.
  if (perAccount.size() >= maxAccountRequests) throw BrokerError(BrokerError::rateLimited);
  perAccount.push_back(now);
  accountTimes_[key] = std::move(perAccount);

  const std::optional<OTPAccount> account = accounts_.account(*request.accountID);
  if (!account || !account->agentAccess) throw BrokerError(BrokerError::accountNotAuthorized);
  auto grant = agent->grants.find(*request.accountID);
  // Only a grant for which isLive holds at this instant lets the request through; its mode goes
  // back in Authorized for otp to act on.
  if (grant == agent->grants.end() || !grant->second.isLive(nowDate)) {
    throw BrokerError(BrokerError::accountNotAuthorized);
  }
  authorized.mode = grant->second.mode;
  return authorized;
}

void AgentBroker::auditDecision(const Authorized& authorized, std::string_view decision, std::string_view result) {
  std::lock_guard guard(lock_);
  std::optional<std::vector<AuditAccount>> named;
  if (authorized.accountID) {
    try {
      if (auto account = accounts_.account(*authorized.accountID)) {
        named = std::vector<AuditAccount>{AuditAccount{account->id, account->label()}};
      }
    } catch (...) {
      // The event is still worth writing without the account's label.
    }
  }
  appendAudit(authorized.agentID, authorized.accountID, authorized.requestID, authorized.operation, decision,
              authorized.mode, result, std::move(named));
}

std::vector<BrokerAccount> AgentBroker::visibleAccounts(const SignedBrokerRequest& request) {
  const Authorized authorized = authenticate(request);
  if (authorized.operation != "accounts") throw BrokerError(BrokerError::badRequest);

  std::lock_guard guard(lock_);
  agents_ = persistence_.loadAgents();
  const AgentRecord* agent = findAgent(agents_, authorized.agentID);
  // Checked again under a new lock, because the agent may have been disabled, revoked or re-keyed
  // after authenticate returned.
  if (agent == nullptr || !agent->enabled || agent->publicKey != authorized.publicKey) {
    throw BrokerError(BrokerError::agentDisabled);
  }
  const Date now = clock_.now();
  const std::vector<OTPAccount> all = accounts_.accounts();

  std::vector<BrokerAccount> listed;
  std::vector<AuditAccount> named;
  for (const OTPAccount& account : all) {
    if (!account.agentAccess) continue;
    auto grant = agent->grants.find(account.id);
    // Each account passes the same filter authenticate applies to one: agent access on and a live
    // grant. Every listed account is also named in the audit event.
    if (grant == agent->grants.end() || !grant->second.isLive(now)) continue;
    listed.push_back(BrokerAccount{account.id, account.issuer, account.name});
    named.push_back(AuditAccount{account.id, account.label()});
  }
  appendAudit(authorized.agentID, std::nullopt, authorized.requestID, "accounts", "allowed", std::nullopt, "listed",
              std::move(named));
  return listed;
}

BrokerOTP AgentBroker::otp(const SignedBrokerRequest& request, const Approval& approval) {
  const Authorized authorized = authenticate(request);
  if (authorized.operation != "otp" || !authorized.accountID) throw BrokerError(BrokerError::badRequest);
  const UUID accountID = *authorized.accountID;

  // Outside the lock: the user may take up to a minute to answer, and the
  // application keeps using the broker meanwhile.
  std::optional<OTPAccount> account;
  try {
    account = accounts_.account(accountID);
    // This BrokerError takes the same mapping and audit path as failures from the provider.
    if (!account) throw BrokerError(BrokerError::accountUnknown);
  } catch (...) {
    const BrokerError::Case mapped = mapFailure(std::current_exception());
    auditDecision(authorized, "denied", BrokerError::code(mapped));
    throw BrokerError(mapped);
  }

  // Only confirm grants ask the user. registeredAgents takes the lock briefly for a fresh copy,
  // and approval runs with the lock free.
  if (authorized.mode == GrantMode::confirm) {
    const std::vector<AgentRecord> agents = registeredAgents();
    const AgentRecord* agent = findAgent(agents, authorized.agentID);
    // A missing callback, an agent gone since authentication, or a false answer all end as
    // approvalDenied, logged as user_denied.
    if (agent == nullptr || !approval || !approval(*agent, *account)) {
      auditDecision(authorized, "denied", "user_denied");
      throw BrokerError(BrokerError::approvalDenied);
    }
  }

  std::lock_guard guard(lock_);
  const Date now = clock_.now();
  // A slow approval can push the request outside the clock skew, so the timestamp is checked again
  // against the current time.
  if (!withinClockSkew(now.secondsSince1970, request.timestamp) || request.sessionID != sessionID_) {
    auditDecision(authorized, "denied", BrokerError::code(BrokerError::requestExpired));
    throw BrokerError(BrokerError::requestExpired);
  }

  agents_ = persistence_.loadAgents();
  auto refuse = [&](BrokerError::Case kind) {
    appendAudit(authorized.agentID, accountID, authorized.requestID, "otp", "denied", authorized.mode,
                BrokerError::code(kind), std::nullopt);
    throw BrokerError(kind);
  };

  const AgentRecord* agent = findAgent(agents_, authorized.agentID);
  if (agent == nullptr || !agent->enabled || agent->publicKey != authorized.publicKey) {
    refuse(BrokerError::accountNotAuthorized);
  }
  auto grant = agent->grants.find(accountID);
  // Redone after the wait: the grant must still exist, have the mode the request was authorised
  // under, not be deny, and expire strictly after now.
  if (grant == agent->grants.end() || grant->second.mode != authorized.mode || grant->second.mode == GrantMode::deny ||
      (grant->second.expiresAt && !(*grant->second.expiresAt > now))) {
    refuse(BrokerError::accountNotAuthorized);
  }
  const std::optional<OTPAccount> current = accounts_.account(accountID);
  if (!current || !current->agentAccess) refuse(BrokerError::accountNotAuthorized);

  std::string code;
  try {
    code = TOTP::code(*current, now);
  } catch (...) {
    refuse(BrokerError::totpUnavailable);
  }

  const double t = now.secondsSince1970;
  const auto period = static_cast<double>(current->period);
  // Example: t = 1000.5 with period 30 gives end = (33 + 1) * 30 = 1020 and remaining = ceil(19.5)
  // = 20; the max keeps remaining at least 1.
  const double end = (std::floor(t / period) + 1) * period;
  const auto remaining = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(end - t)));

  appendAudit(authorized.agentID, accountID, authorized.requestID, "otp", "allowed", authorized.mode, "issued",
              std::vector<AuditAccount>{AuditAccount{current->id, current->label()}});
  return BrokerOTP{accountID, std::move(code), Date{end}, remaining, authorized.requestID};
}

void AgentBroker::recordMalformedAttempt(std::string_view action) noexcept {
  try {
    std::lock_guard guard(lock_);
    // No ids are logged because nothing in the request was readable; only the action text is kept,
    // cut by auditAction.
    appendAudit(std::nullopt, std::nullopt, std::nullopt, action, "denied", std::nullopt,
                BrokerError::code(BrokerError::badRequest), std::nullopt);
  } catch (...) {
    // Recording a malformed request must never fail the answer to it.
  }
}

BrokerError::Case AgentBroker::mapFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const BrokerError& error) {
    return error.kind();
  } catch (const KeychainError& error) {
    // Only an authentication failure or a refused interaction from the keychain reads as locked;
    // any other keychain error becomes internalError.
    const bool refused = error.kind() == KeychainError::status &&
                         (error.code() == KeychainStatus::authFailed ||
                          error.code() == KeychainStatus::interactionNotAllowed);
    return refused ? BrokerError::keychainLocked : BrokerError::internalError;
  } catch (...) {
    return BrokerError::internalError;
  }
}

}  // namespace vostrand
