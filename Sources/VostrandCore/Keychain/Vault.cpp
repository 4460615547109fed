/*
 * Keeps TOTP accounts in the keychain as one metadata item, which lists every account without its
 * secret, plus one seed item per account that holds the secret. Each public operation takes the
 * recursive lock and calls metadata(). metadata() reads the metadata item, converts or verifies
 * the older single-item layout when that item is still present, and has materialize() fetch only
 * the seeds the operation needs in one batch. Changes write seed items before the metadata item,
 * and they delete the new seeds again if a later write fails. Removed or replaced ids go on a
 * retired-seeds list, and cleanupRetiredSeeds drains that list once the ids are no longer listed
 * in the metadata.
 */
#include "VostrandCore/Keychain/Vault.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "VostrandCore/Accounts/OTPAlgorithm.h"
#include "VostrandCore/Accounts/TOTPError.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

namespace {

// The legacy item is read and deleted with the store's second argument false; every other item in
// this file uses true.
constexpr const char* legacyKey = "totp-accounts-v1";
constexpr const char* metadataKey = "totp-account-metadata-v2";
constexpr const char* retiredSeedsKey = "totp-retired-seeds-v1";
constexpr const char* seedPrefix = "totp-seed-v2-";

// For example, an account's secret lives under "totp-seed-v2-" followed by the id's uuidString().
std::string seedKey(const UUID& id) { return seedPrefix + id.uuidString(); }

// A view over the bytes without copying them, so it is valid only while `bytes` lives.
std::string_view textOf(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Compact JSON. Stored texts come from validated accounts; should one still not
// be UTF-8, nothing is written rather than a record that cannot be read back.
Bytes encodeCompact(const nlohmann::ordered_json& value) {
  // dump() throws a json exception on a string that is not valid UTF-8; that exception is turned
  // into corruptData before anything reaches the keychain.
  try {
    return toBytes(value.dump());
  } catch (const nlohmann::json::exception&) {
    throw VaultError(VaultError::corruptData);
  }
}

// The legacy layout: complete accounts, secrets included.
std::vector<OTPAccount> decodeLegacy(const Bytes& data) {
  // Decoding failures propagate, and each caller maps them to its own VaultError: corruptData
  // during conversion, migrationVerificationFailed during the check for an interrupted conversion.
  const nlohmann::json value = JSONCoding::parse(textOf(data));
  if (!value.is_array()) throw DecodingError(DecodingError::typeMismatch, "Expected an array of accounts");
  std::vector<OTPAccount> accounts;
  accounts.reserve(value.size());
  for (const nlohmann::json& element : value) accounts.push_back(OTPAccount::fromJSON(element));
  return accounts;
}

// The retired-seeds item is a JSON array of uuid strings.
Bytes encodeIDs(const std::vector<UUID>& ids) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const UUID& id : ids) array.push_back(id.uuidString());
  return encodeCompact(array);
}

// Equal ignoring case, with full case folding, so "STRASSE" matches "straße".
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  // caseCompare returns 0 for equality under full folding, so strings of different lengths can
  // still match.
  return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

// The metadata of one account: everything but its secret.
struct Vault::StoredAccount {
  UUID id;
  std::string issuer;
  std::string name;
  OTPAlgorithm algorithm = OTPAlgorithm::sha1;
  // Stored as 64-bit integers so the values read from JSON pass to the account unchanged;
  // materialize checks their ranges.
  std::int64_t digits = 6;
  std::int64_t period = 30;
  bool agentAccess = false;

  static StoredAccount of(const OTPAccount& account) {
    return StoredAccount{account.id,     account.issuer, account.name,       account.algorithm,
                         account.digits, account.period, account.agentAccess};
  }

  nlohmann::ordered_json toJSON() const {
    // ordered_json writes the keys in this fixed order, so the same record always encodes to the
    // same text.
    return nlohmann::ordered_json{{"id", id.uuidString()},
                                  {"issuer", issuer},
                                  {"name", name},
                                  {"algorithm", std::string(OTPAlgorithms::rawValue(algorithm))},
                                  {"digits", digits},
                                  {"period", period},
                                  {"agentAccess", agentAccess}};
  }

  // A DecodingError from any field helper, or from the unknown-algorithm check, is turned into
  // corruptData by listFromData.
  static StoredAccount fromJSON(const nlohmann::json& object) {
    using namespace JSONCoding;
    StoredAccount record;
    record.id = uuid(object, "id");
    record.issuer = string(object, "issuer");
    record.name = string(object, "name");
    const std::string algorithmText = string(object, "algorithm");
    const auto algorithm = OTPAlgorithms::fromRawValue(algorithmText);
    if (!algorithm) throw DecodingError(DecodingError::dataCorrupted, "Unknown algorithm " + algorithmText);
    record.algorithm = *algorithm;
    record.digits = integer(object, "digits");
    record.period = integer(object, "period");
    record.agentAccess = boolean(object, "agentAccess");
    return record;
  }

  // The metadata item: a JSON array of records, in the vault's account order.
  static std::vector<StoredAccount> listFromData(const Bytes& data) {
    try {
      const nlohmann::json value = JSONCoding::parse(textOf(data));
      // This VaultError is not a DecodingError, so it passes through the catch below unchanged.
      if (!value.is_array()) throw VaultError(VaultError::corruptData);
      std::vector<StoredAccount> records;
      records.reserve(value.size());
      for (const nlohmann::json& element : value) records.push_back(fromJSON(element));
      return records;
    } catch (const DecodingError&) {
      throw VaultError(VaultError::corruptData);
    }
  }

  static Bytes listToData(const std::vector<StoredAccount>& records) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const StoredAccount& record : records) array.push_back(record.toJSON());
    return encodeCompact(array);
  }
};

// Touches no item; the first keychain access happens in the first operation.
Vault::Vault(KeychainStore keychain) : keychain_(std::move(keychain)) {}

Vault& Vault::shared() {
  // A function-local static, so concurrent first calls construct it once.
  static Vault instance(KeychainStore(bundleIdentifier, false));
  return instance;
}

// Takes no lock_, so it can run on its own thread while another thread is inside a locked
// operation.
void Vault::prepare() { keychain_.prepare(true); }

// MARK: - Private steps (run under the lock)

Vault::Metadata Vault::metadata(SeedsToRead seeds) {
  // The metadata item is tried first; only when it is absent does the legacy item decide between
  // an empty vault and a conversion.
  const std::optional<Bytes> stored = keychain_.read(metadataKey, true);
  if (!stored) {
    const std::optional<Bytes> legacy = keychain_.read(legacyKey, false);
    if (!legacy) return {};  // a new, empty vault: nothing is written
    return convertLegacyLayout(*legacy);
  }

  Metadata loaded;
  loaded.records = StoredAccount::listFromData(*stored);
  loaded.accounts = materialize(loaded.records, seeds);

  // A legacy item next to a metadata item means a conversion wrote its metadata but stopped before
  // deleting the legacy item. Verification then needs every account, so a caller that asked for
  // fewer seeds receives all of them in this case.
  const std::optional<Bytes> legacy = keychain_.read(legacyKey, false);
  if (!legacy) return loaded;
  // Comparing with the old item takes every account.
  if (!seeds.every) loaded.accounts = materialize(loaded.records);
  // A conversion stopped before its last step. The old item goes only when the
  // current layout reproduces it exactly; otherwise it is kept, and so is every
  // operation's refusal, until someone looks at it.
  std::vector<OTPAccount> legacyAccounts;
  try {
    legacyAccounts = decodeLegacy(*legacy);
  } catch (const Error&) {
    throw VaultError(VaultError::migrationVerificationFailed);
  }
  // The comparison is element by element, so the order of accounts must match as well as their
  // contents.
  if (legacyAccounts != loaded.accounts) throw VaultError(VaultError::migrationVerificationFailed);
  keychain_.deleteItem(legacyKey, false);
  return loaded;
}

Vault::Metadata Vault::convertLegacyLayout(const Bytes& legacy) {
  std::vector<OTPAccount> legacyAccounts;
  try {
    // In this path nothing has been written yet, so an unreadable legacy item is plain corruptData
    // rather than a verification failure.
    legacyAccounts = decodeLegacy(legacy);
  } catch (const Error&) {
    throw VaultError(VaultError::corruptData);
  }

  Metadata converted;
  converted.records.reserve(legacyAccounts.size());
  for (const OTPAccount& account : legacyAccounts) converted.records.push_back(StoredAccount::of(account));

  // Every seed is written and read back before the metadata, and the legacy item
  // goes only after both are in place: an interrupted conversion loses nothing.
  for (const OTPAccount& account : legacyAccounts) {
    const std::string key = seedKey(account.id);
    const Bytes secret = toBytes(account.secret);
    // A seed already present with the same secret, left by an earlier interrupted run, is accepted
    // and written again. A different secret stops the conversion.
    const std::optional<Bytes> existing = keychain_.read(key, true);
    if (existing && *existing != secret) throw VaultError(VaultError::migrationVerificationFailed);
    keychain_.write(secret, key, true);
    const std::optional<Bytes> readBack = keychain_.read(key, true);
    if (!readBack || *readBack != secret) throw VaultError(VaultError::migrationVerificationFailed);
  }

  const Bytes encoded = StoredAccount::listToData(converted.records);
  // Written, then compared byte for byte with what the keychain returns.
  keychain_.write(encoded, metadataKey, true);
  const std::optional<Bytes> readBack = keychain_.read(metadataKey, true);
  if (!readBack || *readBack != encoded) throw VaultError(VaultError::migrationVerificationFailed);

  try {
    // Building every account from the stored items checks that the new layout reads back; any
    // failure, whether record validation or a missing seed, becomes migrationVerificationFailed.
    converted.accounts = materialize(converted.records);
  } catch (...) {
    throw VaultError(VaultError::migrationVerificationFailed);
  }
  if (converted.accounts.size() != legacyAccounts.size()) throw VaultError(VaultError::migrationVerificationFailed);

  // The last step: the legacy item is removed only after seeds and metadata are verified.
  keychain_.deleteItem(legacyKey, false);
  return converted;
}

// keys and withData run parallel to records. For example, with records A, B, C and
// SeedsToRead::of(B), withData is {false, true, false}: all three seeds must exist, but only B's
// secret is returned, and the result holds only B's account.
std::vector<OTPAccount> Vault::materialize(const std::vector<StoredAccount>& records, SeedsToRead which) {
  std::vector<std::string> keys;
  std::vector<bool> withData;
  keys.reserve(records.size());
  withData.reserve(records.size());
  for (const StoredAccount& record : records) {
    keys.push_back(seedKey(record.id));
    withData.push_back(which.includes(record.id));
  }
  std::vector<KeychainStore::ItemRead> seeds = keychain_.readEach(keys, true, withData);

  // Record by record, as if each seed were read just before its account is
  // made: the first record that fails decides the error.
  std::vector<OTPAccount> accounts;
  // Without every seed, at most one account is built, so one slot is reserved.
  accounts.reserve(which.every ? records.size() : 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const StoredAccount& record = records[i];
    const std::optional<Bytes> seed = std::move(seeds.at(i)).take();
    // A missing seed throws corruptData whether or not its data was asked for, so every operation
    // fails alike on it.
    if (!seed) throw VaultError(VaultError::corruptData);
    if (!withData[i]) {
      // The checks the account's constructor makes before it looks at the secret.
      if (Unicode::trimmed(record.name).empty() || (record.digits != 6 && record.digits != 8) || record.period < 5 ||
          record.period > 300) {
        throw TOTPError(TOTPError::invalidParameters);
      }
      continue;
    }
    // The secret is handed to the account as text, so bytes that are not UTF-8 are refused first.
    if (!Unicode::isValidUTF8(textOf(*seed))) throw VaultError(VaultError::corruptData);
    accounts.push_back(OTPAccount(record.id, record.issuer, record.name, textOf(*seed), record.algorithm, record.digits,
                                  record.period, record.agentAccess));
  }
  return accounts;
}

void Vault::writeMetadata(const std::vector<StoredAccount>& records) {
  // No read-back here, unlike during conversion.
  keychain_.write(StoredAccount::listToData(records), metadataKey, true);
}

std::vector<UUID> Vault::retiredSeeds() {
  const std::optional<Bytes> stored = keychain_.read(retiredSeedsKey, true);
  // An absent list means nothing is waiting for deletion.
  if (!stored) return {};
  try {
    const nlohmann::json value = JSONCoding::parse(textOf(*stored));
    if (!value.is_array()) throw VaultError(VaultError::corruptData);
    std::vector<UUID> ids;
    for (const nlohmann::json& element : value) {
      // A non-string element or an unparsable uuid makes the whole list corruptData; no partial
      // list is returned.
      if (!element.is_string()) throw VaultError(VaultError::corruptData);
      const auto id = UUID::parse(element.get<std::string>());
      if (!id) throw VaultError(VaultError::corruptData);
      ids.push_back(*id);
    }
    return ids;
  } catch (const DecodingError&) {
    throw VaultError(VaultError::corruptData);
  }
}

void Vault::markSeedForRetirement(const UUID& id) {
  std::vector<UUID> retired = retiredSeeds();
  // An id already listed is not written again, so repeated retirements leave a single entry.
  if (std::find(retired.begin(), retired.end(), id) != retired.end()) return;
  retired.push_back(id);
  keychain_.write(encodeIDs(retired), retiredSeedsKey, true);
}

void Vault::deleteIgnoringStatus(std::string_view key, bool isProtected) {
  try {
    // Only KeychainError is swallowed; any other exception still propagates.
    keychain_.deleteItem(key, isProtected);
  } catch (const KeychainError&) {
  }
}

// MARK: - Accounts

// Loading the metadata has just read the seeds it was asked for under the lock;
// the accounts it made are what a second read would give, so they are used as
// they are. Operations that need no secret read none: every seed is checked to
// be there, and only the secrets an operation returns or compares are fetched.

std::vector<OTPAccount> Vault::accounts() {
  std::lock_guard guard(lock_);
  // Reads every seed, since every secret is returned.
  return metadata().accounts;
}

std::optional<OTPAccount> Vault::account(const UUID& id) {
  std::lock_guard guard(lock_);
  // Only this account's seed is read, so loaded.accounts holds at most this account, unless a
  // legacy check loaded them all.
  Metadata loaded = metadata(SeedsToRead::of(id));
  auto found = std::find_if(loaded.accounts.begin(), loaded.accounts.end(),
                            [&](const OTPAccount& account) { return account.id == id; });
  if (found == loaded.accounts.end()) return std::nullopt;
  return std::move(*found);
}

void Vault::add(const OTPAccount& account) {
  std::lock_guard guard(lock_);
  // Duplicate ids are refused; nothing is read beyond the records and the existence of seeds.
  std::vector<StoredAccount> records = metadata(SeedsToRead::none()).records;
  for (const StoredAccount& record : records) {
    if (record.id == account.id) throw VaultError(VaultError::corruptData);
  }
  // The seed goes first, so the metadata never lists an account whose seed was never written; if
  // the metadata write fails, the seed is deleted again.
  keychain_.write(toBytes(account.secret), seedKey(account.id), true);
  records.push_back(StoredAccount::of(account));
  try {
    writeMetadata(records);
  } catch (...) {
    deleteIgnoringStatus(seedKey(account.id), true);
    throw;
  }
}

std::vector<OTPAccount> Vault::addMissing(const std::vector<OTPAccount>& candidates) {
  std::lock_guard guard(lock_);
  // Every seed is read, because presence is judged by the secret as well.
  Metadata loaded = metadata();
  const std::vector<StoredAccount>& records = loaded.records;
  // `records` still refers into `loaded`; only the accounts vector is moved out of it.
  std::vector<OTPAccount> current = std::move(loaded.accounts);
  const std::size_t existingCount = current.size();
  std::vector<OTPAccount> added;

  auto rollBack = [&] {
    for (const OTPAccount& account : added) deleteIgnoringStatus(seedKey(account.id), true);
  };

  for (const OTPAccount& candidate : candidates) {
    // `current` includes candidates already added in this call. So "GitHub"/"alice" followed by
    // "github"/"ALICE" with the same secret adds only the first.
    const bool present = std::any_of(current.begin(), current.end(), [&](const OTPAccount& account) {
      return equalIgnoringCase(account.issuer, candidate.issuer) && equalIgnoringCase(account.name, candidate.name) &&
             account.secret == candidate.secret;
    });
    if (present) continue;

    OTPAccount copy = candidate;
    auto idTaken = [&](const UUID& id) {
      return std::any_of(current.begin(), current.end(), [&](const OTPAccount& account) { return account.id == id; });
    };
    while (idTaken(copy.id)) copy.id = UUID::random();
    copy.agentAccess = false;

    try {
      keychain_.write(toBytes(copy.secret), seedKey(copy.id), true);
    } catch (...) {
      // Seeds written so far in this call are deleted before the error is passed on.
      rollBack();
      throw;
    }
    current.push_back(copy);
    added.push_back(copy);
  }

  // Nothing new means nothing is written.
  if (added.empty()) return {};

  std::vector<StoredAccount> newRecords = records;
  // current[existingCount..] holds exactly the added accounts, in candidate order, so the records
  // match `added`.
  for (std::size_t i = existingCount; i < current.size(); ++i) newRecords.push_back(StoredAccount::of(current[i]));
  try {
    writeMetadata(newRecords);
  } catch (...) {
    rollBack();
    throw;
  }
  return added;
}

void Vault::update(const OTPAccount& account) {
  std::lock_guard guard(lock_);
  // Only this account's seed is read, since its secret must be compared.
  Metadata loaded = metadata(SeedsToRead::of(account.id));
  std::vector<StoredAccount>& records = loaded.records;
  auto found = std::find_if(records.begin(), records.end(), [&](const StoredAccount& r) { return r.id == account.id; });
  if (found == records.end()) throw VaultError(VaultError::accountNotFound);
  auto storedAccount = std::find_if(loaded.accounts.begin(), loaded.accounts.end(),
                                    [&](const OTPAccount& candidate) { return candidate.id == account.id; });
  const OTPAccount& stored = *storedAccount;
  // Any difference in secret, issuer, name, algorithm, digits or period is refused; in practice
  // only agentAccess can change.
  if (stored.secret != account.secret || stored.issuer != account.issuer || stored.name != account.name ||
      stored.algorithm != account.algorithm || stored.digits != account.digits || stored.period != account.period) {
    throw VaultError(VaultError::identityChangeRequiresNewAccount);
  }
  *found = StoredAccount::of(account);
  writeMetadata(records);
}

void Vault::replaceIdentity(const UUID& oldID, const OTPAccount& account) {
  std::lock_guard guard(lock_);
  std::vector<StoredAccount> records = metadata(SeedsToRead::none()).records;
  auto position = std::find_if(records.begin(), records.end(), [&](const StoredAccount& r) { return r.id == oldID; });
  if (position == records.end()) throw VaultError(VaultError::accountNotFound);
  // The new id must differ from the old one and from every stored id, and the account must arrive
  // with agentAccess off.
  if (account.id == oldID || account.agentAccess) throw VaultError(VaultError::identityChangeRequiresNewAccount);
  for (const StoredAccount& record : records) {
    if (record.id == account.id) throw VaultError(VaultError::identityChangeRequiresNewAccount);
  }

  const std::string newSeed = seedKey(account.id);
  // Order: new seed, then the old id retired, then the metadata. Each failure after the seed write
  // deletes the new seed.
  keychain_.write(toBytes(account.secret), newSeed, true);
  try {
    markSeedForRetirement(oldID);
  } catch (...) {
    deleteIgnoringStatus(newSeed, true);
    throw;
  }

  StoredAccount replacement = StoredAccount::of(account);
  // The replacement takes the old record's position in the list.
  replacement.agentAccess = false;
  *position = replacement;
  try {
    writeMetadata(records);
  } catch (...) {
    // The old id stays retired; the next clean-up drops it without touching its
    // seed, because that account still exists.
    deleteIgnoringStatus(newSeed, true);
    throw;
  }

  try {
    // Re-enters lock_, which the recursive mutex allows. Clean-up failures do not undo the
    // completed replacement.
    cleanupRetiredSeeds();
  } catch (const Error&) {
    // The old seed waits for a later clean-up.
  }
}

void Vault::deleteAccount(const UUID& id) {
  std::lock_guard guard(lock_);
  std::vector<StoredAccount> records = metadata(SeedsToRead::none()).records;
  const bool listed = std::any_of(records.begin(), records.end(), [&](const StoredAccount& r) { return r.id == id; });
  if (!listed) throw VaultError(VaultError::accountNotFound);
  // Retiring before the metadata write means a failed write leaves the id both listed and retired.
  // Clean-up then only drops it from the list.
  markSeedForRetirement(id);
  std::erase_if(records, [&](const StoredAccount& r) { return r.id == id; });
  writeMetadata(records);
  try {
    cleanupRetiredSeeds();
  } catch (const Error&) {
    // The seed waits for a later clean-up.
  }
}

void Vault::cleanupRetiredSeeds() {
  std::lock_guard guard(lock_);
  // An empty or absent list returns before the metadata is read.
  const std::vector<UUID> retired = retiredSeeds();
  if (retired.empty()) return;

  std::unordered_set<UUID> live;
  for (const StoredAccount& record : metadata(SeedsToRead::none()).records) live.insert(record.id);

  std::vector<UUID> kept;
  for (const UUID& id : retired) {
    // For example, with retired {A, B, C}, where A is still listed, B's seed is deleted and
    // deleting C's seed fails: kept is {C}, and that list is written back.
    if (live.count(id)) continue;  // still in use: dropped from the list, seed kept
    try {
      keychain_.deleteItem(seedKey(id), true);
    } catch (const KeychainError&) {
      kept.push_back(id);
    }
  }

  if (kept.empty()) {
    // Every id is resolved, so the list item itself is removed.
    keychain_.deleteItem(retiredSeedsKey, true);
    return;
  }
  // If nothing changed, the write is skipped.
  if (kept == retired) return;
  keychain_.write(encodeIDs(kept), retiredSeedsKey, true);
}

}  // namespace vostrand
