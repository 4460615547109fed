#pragma once

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerAccountProvider.h"
#include "VostrandCore/AgentAccess/BrokerPersistence.h"

namespace pelmora::testing {

// Accounts, agents list and audit log in memory, with the behaviour the broker
// relies on from the vault: agents and audit pass through their stored JSON
// forms, a failed agents save leaves the stored list as it was, a failed audit
// save may already have stored the new log (as the vault's read-back check
// fails after its write), at most the newest 500 events are kept, and every
// operation can be made to fail. Safe to use from several threads.
class InMemoryBrokerStore final : public vostrand::BrokerAccountProvider, public vostrand::BrokerPersistence {
 public:
  enum class Operation { accounts, account, loadAgents, saveAgents, loadAudit, saveAudit };

  // The failure used when a test names none.
  static std::exception_ptr simulatedFailure();

  // --- accounts ---
  void setAccounts(std::vector<vostrand::OTPAccount> accounts);
  // Replaces the account with the same id, or appends it.
  void putAccount(const vostrand::OTPAccount& account);
  void removeAccount(const vostrand::UUID& id);

  std::vector<vostrand::OTPAccount> accounts() override;
  std::optional<vostrand::OTPAccount> account(const vostrand::UUID& id) override;

  // --- persistence ---
  std::vector<vostrand::AgentRecord> loadAgents() override;
  void saveAgents(const std::vector<vostrand::AgentRecord>& agents) override;
  std::vector<vostrand::AuditEvent> loadAudit() override;
  void saveAudit(const std::vector<vostrand::AuditEvent>& events) override;

  // --- fault injection ---
  // The next `count` calls of the operation throw `failure`.
  void failNext(Operation operation, std::exception_ptr failure = simulatedFailure(), int count = 1);
  // Every call throws until clearFailures().
  void failAlways(Operation operation, std::exception_ptr failure = simulatedFailure());
  void clearFailures();
  // When true (the default, like the vault), a failing audit save stores the
  // new log before it throws.
  void setAuditSaveStoresBeforeFailing(bool stores);
  // Runs before every call of the operation, without the store's lock, so it
  // may change the store (or block) at an exact moment of a broker operation.
  void setHook(Operation operation, std::function<void()> hook);

  // --- direct access to what is stored ---
  std::optional<std::string> storedAgentsJSON();
  void setStoredAgentsJSON(std::optional<std::string> text);
  std::vector<vostrand::AuditEvent> storedAudit();
  int saveAgentsCount();
  int saveAuditCount();

 private:
  struct Fault {
    std::exception_ptr failure;
    int remaining = 0;  // -1: always
  };
  void maybeFail(Operation operation);
  void runHook(Operation operation);

  std::mutex mutex_;
  std::vector<vostrand::OTPAccount> accounts_;
  std::optional<std::string> agentsJSON_;
  std::optional<std::string> auditJSON_;
  std::map<Operation, Fault> faults_;
  std::map<Operation, std::function<void()>> hooks_;
  bool auditStoresBeforeFailing_ = true;
  int saveAgentsCount_ = 0;
  int saveAuditCount_ = 0;
};

}  // namespace pelmora::testing
