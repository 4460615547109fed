#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "VostrandCore/Keychain/KeychainBackend.h"
#include "VostrandCore/Keychain/KeychainStore.h"

namespace pelmora::testing {

// A keychain in memory, with faults a real Secret Service cannot be made to
// show on demand. Safe to use from several threads. Make it with std::make_shared:
// the stores it hands out share it.
//
//   auto keychain = std::make_shared<InMemoryKeychain>();
//   vostrand::KeychainStore store = keychain->store("org.pelmora.Pelmora");
//   keychain->failCall(2, vostrand::KeychainStatus::interactionNotAllowed);  // the second call from now
//   keychain->failOperation(InMemoryKeychain::Operation::add, "totp-account-metadata-v2", -25293);
class InMemoryKeychain final : public vostrand::KeychainBackend, public std::enable_shared_from_this<InMemoryKeychain> {
 public:
  enum class Operation { copyMatching, update, add, remove };

  // One platform call. Each item of a copyEachMatching counts as a call of its
  // own (copyMatching, which its faults also hit); `batch` numbers the batch
  // it came in (1 for the first), 0 for a call made alone; `withData` is false
  // for an item of a batch that asked only whether it is there.
  struct Call {
    Operation operation;
    vostrand::KeychainItemAddress address;
    std::size_t batch = 0;
    bool withData = true;
  };

  // A store over this keychain; it keeps the keychain alive.
  vostrand::KeychainStore store(const std::string& service, bool useDataProtection = false);

  // KeychainBackend
  CopyResult copyMatching(const vostrand::KeychainItemAddress& address) override;
  std::vector<CopyResult> copyEachMatching(const std::vector<vostrand::KeychainItemAddress>& addresses,
                                          const std::vector<bool>& withData) override;
  vostrand::KeychainCallResult update(const vostrand::KeychainItemAddress& address, vostrand::ByteView data) override;
  vostrand::KeychainCallResult add(const vostrand::KeychainItemAddress& address, vostrand::ByteView data,
                                   bool whenUnlockedThisDeviceOnly) override;
  vostrand::KeychainCallResult remove(const vostrand::KeychainItemAddress& address) override;

  // Contents, read and changed around the faults and the call log.
  std::optional<vostrand::Bytes> item(const std::string& service, const std::string& account,
                                      bool dataProtection = false) const;
  void setItem(const std::string& service, const std::string& account, vostrand::ByteView data,
               bool dataProtection = false);
  void removeItem(const std::string& service, const std::string& account, bool dataProtection = false);
  // Item names of one service, sorted.
  std::vector<std::string> itemNames(const std::string& service, bool dataProtection = false) const;
  // Every item: (service, account, dataProtection) → data.
  using Key = std::tuple<std::string, std::string, bool>;
  std::map<Key, vostrand::Bytes> snapshot() const;
  // Whether the item was created with the when-unlocked, this-device-only class.
  bool createdWhenUnlockedThisDeviceOnly(const std::string& service, const std::string& account,
                                         bool dataProtection = false) const;

  // Faults.
  // The n-th call from now (1 is the next one) fails with `status`.
  void failCall(std::size_t n, std::int32_t status);
  // Calls of `operation` (any operation when none) on the item `account` (any
  // item when empty) fail with `status`, `times` times (every time when negative).
  void failOperation(std::optional<Operation> operation, const std::string& account, std::int32_t status,
                     int times = -1);
  // Every call fails with `status` (interactionNotAllowed: a locked keychain).
  void failAll(std::int32_t status) { failOperation(std::nullopt, {}, status); }
  // Reading the item succeeds but yields no data.
  void setUnreadable(const std::string& account, bool unreadable = true);
  // Writes of the item report success but keep the old content (or none).
  void loseWrites(const std::string& account, bool lose = true);
  // Writes of the item report success but store other bytes than given.
  void alterWrites(const std::string& account, bool alter = true);
  void clearFaults();

  // The calls made so far, oldest first.
  std::vector<Call> calls() const;
  std::size_t callCount() const;
  void clearCalls();

 private:
  struct Rule {
    std::optional<Operation> operation;
    std::string account;
    std::int32_t status;
    int remaining;
  };

  // Records the call and returns the status of an injected fault, if any.
  std::optional<std::int32_t> begin(Operation operation, const vostrand::KeychainItemAddress& address,
                                    std::size_t batch = 0, bool withData = true);
  CopyResult copy(const vostrand::KeychainItemAddress& address, std::size_t batch, bool withData = true);
  void keep(const vostrand::KeychainItemAddress& address, vostrand::ByteView data);

  mutable std::mutex mutex_;
  std::map<Key, vostrand::Bytes> items_;
  std::set<Key> whenUnlockedThisDeviceOnly_;
  std::vector<Call> calls_;
  std::size_t callNumber_ = 0;
  std::size_t batches_ = 0;
  std::map<std::size_t, std::int32_t> failingCalls_;
  std::vector<Rule> rules_;
  std::set<std::string> unreadable_;
  std::set<std::string> lostWrites_;
  std::set<std::string> alteredWrites_;
};

}  // namespace pelmora::testing
