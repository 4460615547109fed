#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/AgentAccess/BrokerAccountProvider.h"
#include "VostrandCore/AgentAccess/BrokerPersistence.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/UUID.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/VaultError.h"

namespace vostrand {

// The one store of the user's TOTP accounts, of the agents' audit log, of the
// local API's signing key and of the broker's other items, all in the keychain.
//
// Accounts live in one metadata item that lists them without their secrets and
// one seed item per account holding the secret. The vault keeps nothing in
// memory: every operation reads the keychain afresh, so another vault over the
// same service (another process, too) sees each change at its next call. Each
// operation holds one recursive lock from start to end; the broker takes its own
// lock before this one and the vault never calls the broker.
//
// Failures: VaultError, KeychainError (passed on unchanged from the store) and,
// for a stored account that breaks the account rules, TOTPError.
class Vault final : public BrokerAccountProvider, public BrokerPersistence {
 public:
  // A vault over the given store; touches no item.
  explicit Vault(KeychainStore keychain);
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // The process-wide vault over the user's Secret Service, service = the bundle
  // identifier. Created on first use.
  static Vault& shared();

  // Readies the keychain for the first read of every account, so that a
  // thread of its own can do that work while the program starts. Takes no
  // lock, reads no item and throws nothing.
  void prepare();

  // --- Accounts ---
  // Every account, in stored order. Converts the older single-item layout first
  // when it is still there.
  std::vector<OTPAccount> accounts() override;
  std::optional<OTPAccount> account(const UUID& id) override;
  // Stores a new account (keeping its agentAccess); its id must be new.
  void add(const OTPAccount& account);
  // Adds the candidates that are not present yet (same issuer and name ignoring
  // case, same secret), under a new id where theirs is taken, with agent access
  // off. Returns what was added, in candidate order.
  std::vector<OTPAccount> addMissing(const std::vector<OTPAccount>& candidates);
  // Stores a change that leaves the identity alone (in effect agentAccess only).
  void update(const OTPAccount& account);
  // Replaces a stored account, in its place, by one with a new id and a new
  // secret or other parameters; agent access starts off.
  void replaceIdentity(const UUID& oldID, const OTPAccount& account);
  // Removes the account.
  void deleteAccount(const UUID& id);
  // Deletes the seed items of accounts that no longer exist.
  void cleanupRetiredSeeds();

  // --- Audit log and broker secrets ---
  // The sealed audit log, oldest first; refuses a log whose seal does not verify.
  std::vector<AuditEvent> loadVerifiedAudit();
  // Seals and stores the newest 500 of the events (oldest first).
  void saveVerifiedAudit(const std::vector<AuditEvent>& events);
  // The local API's signing key, created on first use and kept.
  Ed25519PrivateKey agentServerSigningKey();
  // Deletes the API token item of older versions. Takes no lock.
  void removeLegacyAPIToken();
  // The item "broker-" + name, or none.
  std::optional<Bytes> readBrokerData(std::string_view name);
  // Stores the item "broker-" + key.
  void writeBrokerData(ByteView data, std::string_view key);

  // --- BrokerPersistence ---
  std::vector<AgentRecord> loadAgents() override;
  void saveAgents(const std::vector<AgentRecord>& agents) override;
  std::vector<AuditEvent> loadAudit() override;
  void saveAudit(const std::vector<AuditEvent>& events) override;

 private:
  struct StoredAccount;
  struct AuditEnvelope;
  // The account records and the accounts made from them, in the same order
  // when every seed was read; otherwise only the accounts whose seeds were.
  struct Metadata {
    std::vector<StoredAccount> records;
    std::vector<OTPAccount> accounts;
  };
  // Whose seeds loading reads: everyone's, one account's, or no one's. A seed
  // that is not read is still checked to be there, and its record to be valid,
  // so a missing seed fails every operation alike; only its secret stays in
  // the keychain.
  struct SeedsToRead {
    bool every = true;
    std::optional<UUID> only;
    static SeedsToRead all() { return {}; }
    static SeedsToRead of(const UUID& id) { return {false, id}; }
    static SeedsToRead none() { return {false, std::nullopt}; }
    bool includes(const UUID& id) const { return every || only == id; }
  };

  Metadata metadata(SeedsToRead seeds = SeedsToRead::all());
  Metadata convertLegacyLayout(const Bytes& legacy);
  // Reads the chosen seeds of `records` in one go, and checks the others.
  std::vector<OTPAccount> materialize(const std::vector<StoredAccount>& records,
                                      SeedsToRead seeds = SeedsToRead::all());
  void writeMetadata(const std::vector<StoredAccount>& records);
  std::vector<UUID> retiredSeeds();
  void markSeedForRetirement(const UUID& id);
  // Deletes an item and ignores the outcome (a roll-back that may not succeed).
  void deleteIgnoringStatus(std::string_view key, bool isProtected);

  bool validateAudit(const AuditEnvelope& envelope);
  Bytes loadOrCreateAuditMACKey(bool createIfMissing);

  std::recursive_mutex lock_;
  const KeychainStore keychain_;
  // The sealed log as last written, and the fresh encoding a check makes:
  // kept from one save to the next (under the lock) so that their few hundred
  // KB are not allocated and faulted in again for every event.
  std::string auditBuffer_;
  std::string auditScratch_;
};

}  // namespace vostrand
