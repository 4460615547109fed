/*
 * A keychain backend held in maps, for tests. Items are keyed by (service, account,
 * dataProtection). Every backend call goes through begin, which logs the call, advances
 * callNumber_ and picks an injected status. One-shot faults set for a call number are checked
 * first, then the rules in the order they were added. Write faults are applied in keep and the
 * unreadable fault in copy. Public methods lock mutex_; begin, copy and keep expect it already
 * held. The direct accessors such as item and setItem skip begin, so they are neither logged nor
 * faulted.
 */
#include "Support/InMemoryKeychain.h"

#include <algorithm>

namespace pelmora::testing {

using vostrand::Bytes;
using vostrand::ByteView;
using vostrand::KeychainCallResult;
using vostrand::KeychainItemAddress;
namespace Status = vostrand::KeychainStatus;

namespace {
// The map key is the address's service, account and data-protection flag; any other address fields
// play no part.
InMemoryKeychain::Key keyOf(const KeychainItemAddress& address) {
  return {address.service, address.account, address.dataProtection};
}
}  // namespace

// shared_from_this needs the keychain to be owned by a std::shared_ptr already; otherwise it
// throws std::bad_weak_ptr.
vostrand::KeychainStore InMemoryKeychain::store(const std::string& service, bool useDataProtection) {
  return vostrand::KeychainStore(service, useDataProtection, shared_from_this());
}

std::optional<std::int32_t> InMemoryKeychain::begin(Operation operation, const KeychainItemAddress& address,
                                                    std::size_t batch, bool withData) {
  // The call is logged and counted before any fault is chosen, so failed calls also show in
  // calls() and callCount().
  calls_.push_back(Call{operation, address, batch, withData});
  ++callNumber_;
  // failingCalls_ is keyed by absolute call number. If callNumber_ was 5 when failCall(2, s) ran,
  // the target is 7: call 6 passes, call 7 returns s, and the entry is removed.
  if (auto it = failingCalls_.find(callNumber_); it != failingCalls_.end()) {
    const std::int32_t status = it->second;
    failingCalls_.erase(it);
    return status;
  }
  // First matching rule wins. A rule at 0 remaining is used up and skipped, and a negative count
  // is never decremented, so it matches forever.
  for (Rule& rule : rules_) {
    if (rule.remaining == 0) continue;
    if (rule.operation && *rule.operation != operation) continue;
    if (!rule.account.empty() && rule.account != address.account) continue;
    if (rule.remaining > 0) --rule.remaining;
    return rule.status;
  }
  return std::nullopt;
}

void InMemoryKeychain::keep(const KeychainItemAddress& address, ByteView data) {
  // A lost write returns before items_ is touched, so an update keeps the old bytes and an add
  // stores nothing.
  if (lostWrites_.count(address.account)) return;
  // Into the item's own buffer: a large item rewritten again and again (the
  // audit log) keeps its memory instead of getting a fresh block each time.
  Bytes& stored = items_[keyOf(address)];
  stored.assign(data.begin(), data.end());
  // One extra byte is appended, so the stored data differs from what was written while keeping its
  // prefix.
  if (alteredWrites_.count(address.account)) stored.push_back(0x5A);
}

InMemoryKeychain::CopyResult InMemoryKeychain::copy(const KeychainItemAddress& address, std::size_t batch,
                                                    bool withData) {
  // A faulted call returns its status with no data.
  if (auto status = begin(Operation::copyMatching, address, batch, withData)) return {*status, {}, std::nullopt};
  auto it = items_.find(keyOf(address));
  if (it == items_.end()) return {Status::itemNotFound, {}, std::nullopt};
  // Whether an item can be read shows only when its data is read.
  if (!withData) return {Status::success, {}, Bytes{}};
  if (unreadable_.count(address.account)) return {Status::success, {}, std::nullopt};
  return {Status::success, {}, it->second};
}

InMemoryKeychain::CopyResult InMemoryKeychain::copyMatching(const KeychainItemAddress& address) {
  std::lock_guard guard(mutex_);
  // A lone read is logged with batch 0 and reads data.
  return copy(address, 0);
}

std::vector<InMemoryKeychain::CopyResult> InMemoryKeychain::copyEachMatching(
    const std::vector<KeychainItemAddress>& addresses, const std::vector<bool>& withData) {
  std::lock_guard guard(mutex_);
  // One batch number is taken per call, shared by all its items; the first batch is 1.
  const std::size_t batch = ++batches_;
  std::vector<CopyResult> results;
  results.reserve(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // An empty withData means every item is read with data; otherwise it is indexed in step with
    // addresses.
    results.push_back(copy(addresses[i], batch, withData.empty() || withData[i]));
  }
  return results;
}

KeychainCallResult InMemoryKeychain::update(const KeychainItemAddress& address, ByteView data) {
  std::lock_guard guard(mutex_);
  // The fault check comes before the existence check, so an injected status hides itemNotFound.
  if (auto status = begin(Operation::update, address)) return {*status, {}};
  if (!items_.count(keyOf(address))) return {Status::itemNotFound, {}};
  keep(address, data);
  return {Status::success, {}};
}

KeychainCallResult InMemoryKeychain::add(const KeychainItemAddress& address, ByteView data,
                                         bool whenUnlockedThisDeviceOnly) {
  std::lock_guard guard(mutex_);
  if (auto status = begin(Operation::add, address)) return {*status, {}};
  // errSecDuplicateItem: an add never replaces.
  if (items_.count(keyOf(address))) return {-25299, {}};
  keep(address, data);
  // The protection class is recorded only once the add has got past faults and the duplicate
  // check.
  if (whenUnlockedThisDeviceOnly) whenUnlockedThisDeviceOnly_.insert(keyOf(address));
  return {Status::success, {}};
}

KeychainCallResult InMemoryKeychain::remove(const KeychainItemAddress& address) {
  std::lock_guard guard(mutex_);
  if (auto status = begin(Operation::remove, address)) return {*status, {}};
  if (items_.erase(keyOf(address)) == 0) return {Status::itemNotFound, {}};
  // Clearing the class flag too means a later add of the same item starts without it.
  whenUnlockedThisDeviceOnly_.erase(keyOf(address));
  return {Status::success, {}};
}

std::optional<Bytes> InMemoryKeychain::item(const std::string& service, const std::string& account,
                                            bool dataProtection) const {
  std::lock_guard guard(mutex_);
  auto it = items_.find({service, account, dataProtection});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void InMemoryKeychain::setItem(const std::string& service, const std::string& account, ByteView data,
                               bool dataProtection) {
  std::lock_guard guard(mutex_);
  // Replaces the whole item and records no protection class.
  items_[{service, account, dataProtection}] = Bytes(data.begin(), data.end());
}

void InMemoryKeychain::removeItem(const std::string& service, const std::string& account, bool dataProtection) {
  std::lock_guard guard(mutex_);
  items_.erase({service, account, dataProtection});
}

std::vector<std::string> InMemoryKeychain::itemNames(const std::string& service, bool dataProtection) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> names;
  // items_ is ordered by its tuple key, so one service's accounts come out in sorted order.
  for (const auto& [key, data] : items_) {
    if (std::get<0>(key) == service && std::get<2>(key) == dataProtection) names.push_back(std::get<1>(key));
  }
  return names;
}

std::map<InMemoryKeychain::Key, Bytes> InMemoryKeychain::snapshot() const {
  std::lock_guard guard(mutex_);
  return items_;
}

bool InMemoryKeychain::createdWhenUnlockedThisDeviceOnly(const std::string& service, const std::string& account,
                                                         bool dataProtection) const {
  std::lock_guard guard(mutex_);
  return whenUnlockedThisDeviceOnly_.count({service, account, dataProtection}) > 0;
}

void InMemoryKeychain::failCall(std::size_t n, std::int32_t status) {
  std::lock_guard guard(mutex_);
  // n counts from the current call number. An n of 0 names the last call already made, which begin
  // never reaches again, and a second target for the same number replaces the first status.
  failingCalls_[callNumber_ + n] = status;
}

void InMemoryKeychain::failOperation(std::optional<Operation> operation, const std::string& account,
                                     std::int32_t status, int times) {
  std::lock_guard guard(mutex_);
  // Rules are appended, so an older rule matching the same call takes precedence.
  rules_.push_back(Rule{operation, account, status, times});
}

void InMemoryKeychain::setUnreadable(const std::string& account, bool unreadable) {
  std::lock_guard guard(mutex_);
  if (unreadable)
    unreadable_.insert(account);
  else
    unreadable_.erase(account);
}

void InMemoryKeychain::loseWrites(const std::string& account, bool lose) {
  std::lock_guard guard(mutex_);
  if (lose)
    lostWrites_.insert(account);
  else
    lostWrites_.erase(account);
}

void InMemoryKeychain::alterWrites(const std::string& account, bool alter) {
  std::lock_guard guard(mutex_);
  if (alter)
    alteredWrites_.insert(account);
  else
    alteredWrites_.erase(account);
}

void InMemoryKeychain::clearFaults() {
  std::lock_guard guard(mutex_);
  // Faults only; items, protection flags and the call log stay.
  failingCalls_.clear();
  rules_.clear();
  unreadable_.clear();
  lostWrites_.clear();
  alteredWrites_.clear();
}

std::vector<InMemoryKeychain::Call> InMemoryKeychain::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

std::size_t InMemoryKeychain::callCount() const {
  std::lock_guard guard(mutex_);
  // This is the running call number, not the log's size.
  return callNumber_;
}

void InMemoryKeychain::clearCalls() {
  std::lock_guard guard(mutex_);
  // The counter is kept, so targets set with failCall stay aimed at the same future calls.
  calls_.clear();
}

}  // namespace pelmora::testing
