#pragma once

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerAccountProvider.h"
#include "VostrandCore/AgentAccess/BrokerPersistence.h"
#include "VostrandCore/Foundation/Clock.h"
#include "VostrandCore/Foundation/UUID.h"

namespace vostrand {

// The policy engine behind the local agent API: pairs agents, authenticates
// their signed requests, enforces grants, replay windows and rate limits, issues
// codes and keeps the audit log.
//
// Every piece of state is guarded by one recursive lock. The broker calls the
// account provider, the persistence and the clock while holding it (lock order:
// broker, then storage), and never holds it while the approval function waits
// for the user. Pending pairings, replay windows, rate counters and the session
// id live in memory only; agents and the audit log are stored.
//
// Failures are thrown as BrokerError or as the storage's own error (keychain,
// vault, decoding), as each operation says.
class AgentBroker final {
 public:
  // Asked for every code request under a confirm grant, on the calling thread
  // and without the broker's lock: true allows this one code.
  using Approval = std::function<bool(const AgentRecord& agent, const OTPAccount& account)>;

  static constexpr std::int64_t protocolVersion = 1;

  // Loads the agents list and the audit log; their errors pass through (an
  // audit log that fails its integrity check makes construction fail).
  // The provider, persistence and clock must outlive the broker.
  AgentBroker(BrokerAccountProvider& accounts, BrokerPersistence& persistence,
              const Clock& clock = SystemClock::shared());

  AgentBroker(const AgentBroker&) = delete;
  AgentBroker& operator=(const AgentBroker&) = delete;

  // New at every construction; every signed request must carry it.
  const UUID& sessionID() const { return sessionID_; }

  // --- Listing and administration (the application, main thread) ---

  // The stored agents list, freshly reloaded; the last good list when the
  // reload fails. Never throws.
  std::vector<AgentRecord> registeredAgents();
  // The audit log, newest first. Never throws; does not read storage.
  std::vector<AuditEvent> auditEvents();
  // Throws BrokerError(agentUnknown) or the storage error.
  void setEnabled(bool enabled, const UUID& agentID);
  // Throws BrokerError(agentUnknown, accountUnknown, accountNotAuthorized) or
  // the storage error. A deny grant is accepted for any existing account.
  void setGrant(const AgentGrant& grant, const UUID& agentID, const UUID& accountID);
  // Throws BrokerError(agentUnknown) or the storage error.
  void revoke(const UUID& agentID);
  // Removes every agent's grant for the account; saves even when none had one.
  void clearGrants(const UUID& accountID);
  // Empties the audit log; records no event.
  void clearAudit();

  // --- Pairing ---

  // The new pairing id; throws BrokerError or the storage error.
  UUID submitPairing(const PairingRequest& request);
  // "pending", "approved", "user_denied" or "unknown". Never throws.
  std::string pairingStatus(const UUID& pairingID);
  // Drops pairings 120 seconds old or older; the rest oldest first. Never throws.
  std::vector<PendingPairing> pendingPairings();
  // Throws BrokerError(requestExpired) for an unknown or expired pairing, or the
  // storage error.
  void decidePairing(const UUID& pairingID, bool approve);

  // --- Signed requests (the local API's connection threads) ---

  // The accounts the agent may see; throws BrokerError or the storage error.
  std::vector<BrokerAccount> visibleAccounts(const SignedBrokerRequest& request);
  // One code; throws BrokerError or the storage error. `approval` is called at
  // most once, only for a confirm grant.
  BrokerOTP otp(const SignedBrokerRequest& request, const Approval& approval);
  // Records a request that could not be read or was refused before decoding.
  // Never throws.
  void recordMalformedAttempt(std::string_view action) noexcept;

 private:
  friend class AgentBrokerTestProbe;

  struct Authorized {
    UUID agentID;
    Bytes publicKey;
    std::optional<UUID> accountID;
    UUID requestID;
    std::string operation;
    std::optional<GrantMode> mode;
  };

  Authorized authenticate(const SignedBrokerRequest& request);
  Authorized authenticateSteps(const SignedBrokerRequest& request, Date now);
  void auditDecision(const Authorized& authorized, std::string_view decision, std::string_view result);
  void appendAudit(const std::optional<UUID>& agentID, const std::optional<UUID>& accountID,
                   const std::optional<UUID>& requestID, std::string_view action, std::string_view decision,
                   std::optional<GrantMode> mode, std::string_view result,
                   std::optional<std::vector<AuditAccount>> accounts);
  static BrokerError::Case mapFailure(const std::exception_ptr& failure);
  double nowSeconds() const { return clock_.now().secondsSince1970; }

  const UUID sessionID_;
  mutable std::recursive_mutex lock_;
  BrokerAccountProvider& accounts_;
  BrokerPersistence& persistence_;
  const Clock& clock_;

  std::vector<AgentRecord> agents_;
  std::vector<AuditEvent> audit_;
  std::map<UUID, PendingPairing> pending_;
  std::unordered_map<std::string, double> replay_;
  std::unordered_map<std::string, double> pairReplay_;
  std::unordered_map<UUID, std::vector<double>> requestTimes_;
  std::unordered_map<std::string, std::vector<double>> accountTimes_;
  std::unordered_map<UUID, std::vector<double>> invalidTimes_;
  std::vector<double> pairAttemptTimes_;
  std::vector<double> deniedAuditTimes_;
};

}  // namespace vostrand
