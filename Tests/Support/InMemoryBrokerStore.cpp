/*
 * An in-memory account provider and broker persistence for tests. Every call locks mutex_. Each
 * broker-facing call first runs its optional hook without the lock, then takes the lock and asks
 * maybeFail whether an injected fault throws, and only then reads or writes. Agents and audit
 * events are held as JSON text, so each load parses it again and each save serializes it. The save
 * counters grow only when a save gets past its fault check.
 */
#include "Support/InMemoryBrokerStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "VostrandCore/Foundation/JSONCoding.h"

namespace pelmora::testing {

using vostrand::AgentRecord;
using vostrand::AuditEvent;
using vostrand::OTPAccount;
using vostrand::UUID;

namespace {
// Cap on the stored audit log: saveAudit keeps only the newest events. For example, 520 events
// give skip = 20, and events 21 to 520 are stored.
constexpr std::size_t maxStoredEvents = 500;
}

// Builds a new exception each call; failNext and failAlways use it as their default failure.
std::exception_ptr InMemoryBrokerStore::simulatedFailure() {
  return std::make_exception_ptr(std::runtime_error("simulated storage failure"));
}

// Caller must hold mutex_, since this reads and erases faults_. The failure is copied out before
// the erase, which destroys the Fault. With count 2: the first call takes remaining from 2 to 1
// and throws, the second takes it to 0, erases it and throws. A remaining of -1 is never
// decremented or erased, and neither is one stored as 0, so both throw on every call.
void InMemoryBrokerStore::maybeFail(Operation operation) {
  auto it = faults_.find(operation);
  if (it == faults_.end()) return;
  std::exception_ptr failure = it->second.failure;
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  std::rethrow_exception(failure);
}

// The hook is copied under the lock but called after the guard's scope ends, so it can call back
// into the store, which locks the non-recursive mutex_ again, without deadlocking.
void InMemoryBrokerStore::runHook(Operation operation) {
  std::function<void()> hook;
  {
    std::lock_guard guard(mutex_);
    auto it = hooks_.find(operation);
    if (it == hooks_.end()) return;
    hook = it->second;
  }
  hook();
}

void InMemoryBrokerStore::setHook(Operation operation, std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  // An empty function removes the hook, so runHook finds none and returns at once.
  if (hook) {
    hooks_[operation] = std::move(hook);
  } else {
    hooks_.erase(operation);
  }
}

void InMemoryBrokerStore::setAccounts(std::vector<OTPAccount> accounts) {
  std::lock_guard guard(mutex_);
  accounts_ = std::move(accounts);
}

void InMemoryBrokerStore::putAccount(const OTPAccount& account) {
  std::lock_guard guard(mutex_);
  // Linear search by id; the first match is replaced.
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const OTPAccount& a) { return a.id == account.id; });
  if (it == accounts_.end()) {
    accounts_.push_back(account);
  } else {
    *it = account;
  }
}

void InMemoryBrokerStore::removeAccount(const UUID& id) {
  std::lock_guard guard(mutex_);
  std::erase_if(accounts_, [&](const OTPAccount& a) { return a.id == id; });
}

std::vector<OTPAccount> InMemoryBrokerStore::accounts() {
  runHook(Operation::accounts);
  std::lock_guard guard(mutex_);
  maybeFail(Operation::accounts);
  return accounts_;
}

std::optional<OTPAccount> InMemoryBrokerStore::account(const UUID& id) {
  runHook(Operation::account);
  std::lock_guard guard(mutex_);
  maybeFail(Operation::account);
  for (const OTPAccount& a : accounts_) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

std::vector<AgentRecord> InMemoryBrokerStore::loadAgents() {
  runHook(Operation::loadAgents);
  std::lock_guard guard(mutex_);
  maybeFail(Operation::loadAgents);
  // Nothing stored yet reads as an empty list, not as an error.
  if (!agentsJSON_) return {};
  return AgentRecord::listFromJSON(vostrand::JSONCoding::parse(*agentsJSON_));
}

void InMemoryBrokerStore::saveAgents(const std::vector<AgentRecord>& agents) {
  runHook(Operation::saveAgents);
  std::lock_guard guard(mutex_);
  // Serializes before the fault check, so a thrown fault leaves agentsJSON_ and saveAgentsCount_
  // as they were.
  const std::string text = AgentRecord::listToJSON(agents).dump();
  maybeFail(Operation::saveAgents);
  agentsJSON_ = text;
  ++saveAgentsCount_;
}

std::vector<AuditEvent> InMemoryBrokerStore::loadAudit() {
  runHook(Operation::loadAudit);
  std::lock_guard guard(mutex_);
  maybeFail(Operation::loadAudit);
  if (!auditJSON_) return {};
  return AuditEvent::listFromJSON(vostrand::JSONCoding::parse(*auditJSON_));
}

void InMemoryBrokerStore::saveAudit(const std::vector<AuditEvent>& events) {
  runHook(Operation::saveAudit);
  std::lock_guard guard(mutex_);
  const std::size_t skip = events.size() > maxStoredEvents ? events.size() - maxStoredEvents : 0;
  const std::vector<AuditEvent> kept(events.begin() + static_cast<std::ptrdiff_t>(skip), events.end());
  const std::string text = AuditEvent::listToJSON(kept).dump();
  // With a saveAudit fault pending and the store-first mode on, the trimmed log is written before
  // maybeFail throws. The count still stays unchanged.
  if (faults_.contains(Operation::saveAudit) && auditStoresBeforeFailing_) auditJSON_ = text;
  maybeFail(Operation::saveAudit);
  auditJSON_ = text;
  ++saveAuditCount_;
}

void InMemoryBrokerStore::failNext(Operation operation, std::exception_ptr failure, int count) {
  std::lock_guard guard(mutex_);
  // Replaces any earlier fault for the operation; count is the number of calls that throw.
  faults_[operation] = Fault{std::move(failure), count};
}

void InMemoryBrokerStore::failAlways(Operation operation, std::exception_ptr failure) {
  std::lock_guard guard(mutex_);
  // remaining -1 marks a fault that maybeFail never expires.
  faults_[operation] = Fault{std::move(failure), -1};
}

void InMemoryBrokerStore::clearFailures() {
  std::lock_guard guard(mutex_);
  // Hooks are kept; only faults go.
  faults_.clear();
}

void InMemoryBrokerStore::setAuditSaveStoresBeforeFailing(bool stores) {
  std::lock_guard guard(mutex_);
  auditStoresBeforeFailing_ = stores;
}

// Reads the stored text directly, with no hook or fault.
std::optional<std::string> InMemoryBrokerStore::storedAgentsJSON() {
  std::lock_guard guard(mutex_);
  return agentsJSON_;
}

void InMemoryBrokerStore::setStoredAgentsJSON(std::optional<std::string> text) {
  std::lock_guard guard(mutex_);
  // Passing nullopt makes the next loadAgents return an empty list.
  agentsJSON_ = std::move(text);
}

std::vector<AuditEvent> InMemoryBrokerStore::storedAudit() {
  std::lock_guard guard(mutex_);
  if (!auditJSON_) return {};
  // Parses the stored log without running the hook or the fault check.
  return AuditEvent::listFromJSON(vostrand::JSONCoding::parse(*auditJSON_));
}

int InMemoryBrokerStore::saveAgentsCount() {
  std::lock_guard guard(mutex_);
  return saveAgentsCount_;
}

int InMemoryBrokerStore::saveAuditCount() {
  std::lock_guard guard(mutex_);
  return saveAuditCount_;
}

}  // namespace pelmora::testing
