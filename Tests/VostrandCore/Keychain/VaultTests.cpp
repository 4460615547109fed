/*
 * Tests the vault's OTP account storage: one metadata item lists each account's record without its
 * secret, and one "totp-seed-v2-" item per account holds the secret. Also covered are the
 * conversion from the single "totp-accounts-v1" list and the retired-seed list that later
 * clean-ups work through. The first half runs against the session's real gnome-keyring and a
 * separate probe process. The second half uses an InMemoryKeychain that records calls with batch
 * numbers, fails chosen operations on chosen items a given number of times, and snapshots its
 * contents. Those tests check rollback at every step, read-back checks, batched seed reads, and
 * that keychain errors pass through.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "Support/InMemoryKeychain.h"
#include "VostrandCore/Accounts/TOTPError.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/ProbeProcess.h"
#include "VostrandCore/Keychain/RealVaultFixture.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

using namespace vostrand;
using pelmora::testing::InMemoryKeychain;
using Op = InMemoryKeychain::Operation;

namespace {

// Three distinct valid seeds. The tests only compare them with each other and with stored bytes.
constexpr const char* s1 = "JBSWY3DPEHPK3PXP";
constexpr const char* s2 = "GEZDGNBVGY3TQOJQ";
constexpr const char* s3 = "MFRGGZDFMZTWQ2LK";

// Defaults to SHA1, 6 digits, a 30-second period and no agent access. The default id argument is
// evaluated on each call, so every account gets its own random id unless one is passed.
OTPAccount makeAccount(const std::string& issuer, const std::string& name, const std::string& secret = s1,
                       bool agentAccess = false, UUID id = UUID::random()) {
  return OTPAccount(id, issuer, name, secret, OTPAlgorithm::sha1, 6, 30, agentAccess);
}

// The 13-character prefix plus a 36-character UUID string gives the 49-character item name that
// one test checks.
std::string seedKey(const UUID& id) { return "totp-seed-v2-" + id.uuidString(); }

// Builds the older single-item list: a JSON array of each account's toJSON, in the order given.
// The conversion tests use it as the "totp-accounts-v1" item.
Bytes legacyList(const std::vector<OTPAccount>& accounts) {
  nlohmann::json array = nlohmann::json::array();
  for (const OTPAccount& account : accounts) array.push_back(account.toJSON());
  return toBytes(array.dump());
}

void expectVaultError(const std::function<void()>& operation, VaultError::Case expected) {
  try {
    operation();
    ADD_FAILURE() << "no error; expected VaultError " << expected;
  } catch (const VaultError& error) {
    EXPECT_EQ(error.kind(), expected) << error.what();
  }
}

// Requires a KeychainError of kind status carrying the expected code. Any other exception type
// escapes and fails the test.
void expectKeychainStatus(const std::function<void()>& operation, std::int32_t expected) {
  try {
    operation();
    ADD_FAILURE() << "no error; expected KeychainError " << expected;
  } catch (const KeychainError& error) {
    EXPECT_EQ(error.kind(), KeychainError::status);
    EXPECT_EQ(error.code(), expected);
  }
}

// --- Against the test session's real gnome-keyring ---

class VaultTest : public pelmora::testing::RealVaultTest {
 protected:
  std::string itemText(const std::string& key) const {
    auto data = store->read(key, true);
    return data ? toString(*data) : std::string("<none>");
  }
};

// Reading, looking up an unknown id and cleaning up on an empty keychain must not create the
// metadata item or anything else.
TEST_F(VaultTest, EmptyKeychainReadsNothingAndWritesNothing) {
  EXPECT_TRUE(vault->accounts().empty());
  EXPECT_EQ(vault->account(UUID::random()), std::nullopt);
  vault->cleanupRetiredSeeds();
  EXPECT_TRUE(items().empty());
}

TEST_F(VaultTest, AccountsLiveInOneMetadataItemAndOneSeedItemEach) {
  const OTPAccount a = makeAccount("GitHub", "alice", s1, true);
  const OTPAccount b(UUID::random(), "", "bob", s2, OTPAlgorithm::sha512, 8, 60, false);
  vault->add(a);
  vault->add(b);

  // Accounts come back in the order they were added, and a lookup by id returns the full account,
  // secret included.
  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{a, b}));
  EXPECT_EQ(vault->account(b.id), b);

  const auto stored = items();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored.at(seedKey(a.id)), toBytes(s1));
  EXPECT_EQ(stored.at(seedKey(b.id)), toBytes(s2));
  EXPECT_EQ(seedKey(a.id).size(), 49u);
  // The metadata record keeps its key order (id, issuer, name, algorithm, digits, period,
  // agentAccess) and holds no secret. Items total three: one metadata item and two seeds.
  EXPECT_EQ(toString(stored.at("totp-account-metadata-v2")),
            "[{\"id\":\"" + a.id.uuidString() +
                "\",\"issuer\":\"GitHub\",\"name\":\"alice\",\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30,"
                "\"agentAccess\":true},{\"id\":\"" +
                b.id.uuidString() +
                "\",\"issuer\":\"\",\"name\":\"bob\",\"algorithm\":\"SHA512\",\"digits\":8,\"period\":60,"
                "\"agentAccess\":false}]");

  // Nothing is cached: another vault over the same service sees the same.
  Vault other(KeychainStore(service, false));
  EXPECT_EQ(other.accounts(), (std::vector<OTPAccount>{a, b}));
}

// The probe runs as its own process over the same service. Its added account is appended after the
// one this process added, and its listing matches what this vault reads.
TEST_F(VaultTest, SecondProcessSeesWhatTheFirstStored) {
  const OTPAccount mine = makeAccount("Mine", "me", s1, true);
  vault->add(mine);
  const OTPAccount theirs = makeAccount("Probe", "them", s2);
  auto added = pelmora::testing::runProbe({"vault-add", service, theirs.toJSON().dump()});
  ASSERT_EQ(added.exitCode, 0) << added.output;
  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{mine, theirs}));

  auto listed = pelmora::testing::runProbe({"vault-list", service});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  std::vector<OTPAccount> seen;
  for (const auto& element : nlohmann::json::parse(listed.output)) seen.push_back(OTPAccount::fromJSON(element));
  EXPECT_EQ(seen, (std::vector<OTPAccount>{mine, theirs}));
}

// The first accounts() call converts the old list. It writes one seed per account and a metadata
// item that contains no secret text, then deletes "totp-accounts-v1", leaving exactly three items.
TEST_F(VaultTest, LegacyListIsConvertedOnFirstUse) {
  const OTPAccount a = makeAccount("Old", "first", s1, true);
  const OTPAccount b(UUID::random(), "Old", "second", s2, OTPAlgorithm::sha256, 8, 60, false);
  store->write(legacyList({a, b}), "totp-accounts-v1", false);

  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{a, b}));
  const auto stored = items();
  EXPECT_EQ(stored.count("totp-accounts-v1"), 0u);
  EXPECT_EQ(stored.at(seedKey(a.id)), toBytes(s1));
  EXPECT_EQ(stored.at(seedKey(b.id)), toBytes(s2));
  const std::string metadata = toString(stored.at("totp-account-metadata-v2"));
  EXPECT_EQ(metadata.find(s1), std::string::npos);
  EXPECT_EQ(metadata.find(s2), std::string::npos);
  EXPECT_EQ(stored.size(), 3u);
}

// When metadata already exists, a leftover old list that matches the current accounts exactly is
// deleted by any operation. A list that differs in a name, in order or in length, or that does not
// parse, makes every operation refuse with nothing changed. For example, {b, a} is refused even
// though it holds the same accounts.
TEST_F(VaultTest, LeftoverLegacyItemGoesOnlyWhenItMatchesTheCurrentAccounts) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  const OTPAccount b = makeAccount("Issuer", "b", s2);
  vault->add(a);
  vault->add(b);

  // Equal: removed silently by the next operation of any kind.
  store->write(legacyList({a, b}), "totp-accounts-v1", false);
  EXPECT_EQ(vault->account(a.id), a);
  EXPECT_EQ(items().count("totp-accounts-v1"), 0u);

  // Different or unreadable: every operation refuses and the item stays.
  OTPAccount renamed = b;
  renamed.name = "b2";
  for (const Bytes& leftover : {legacyList({a, renamed}), legacyList({b, a}), legacyList({a}), toBytes("[{")}) {
    store->write(leftover, "totp-accounts-v1", false);
    const auto before = items();
    expectVaultError([&] { vault->accounts(); }, VaultError::migrationVerificationFailed);
    expectVaultError([&] { vault->add(makeAccount("New", "c", s3)); }, VaultError::migrationVerificationFailed);
    expectVaultError([&] { vault->deleteAccount(a.id); }, VaultError::migrationVerificationFailed);
    EXPECT_EQ(items(), before);
  }
}

// Seeds are written in list order, so a is written, b's slot already holds other bytes and stops
// the conversion, and c is never reached. No metadata is written and the old list stays. After the
// conflicting item is removed, the rerun finds a's seed equal to what it would write and accepts
// it.
TEST_F(VaultTest, ConversionStopsAtASeedWithOtherBytesAndResumesLater) {
  const OTPAccount a = makeAccount("Old", "a", s1);
  const OTPAccount b = makeAccount("Old", "b", s2);
  const OTPAccount c = makeAccount("Old", "c", s3);
  store->write(legacyList({a, b, c}), "totp-accounts-v1", false);
  plant(seedKey(b.id), toBytes(s3));

  expectVaultError([&] { vault->accounts(); }, VaultError::migrationVerificationFailed);
  auto stored = items();
  EXPECT_EQ(stored.at(seedKey(a.id)), toBytes(s1));  // written before the conflict, kept
  EXPECT_EQ(stored.at(seedKey(b.id)), toBytes(s3));  // never overwritten
  EXPECT_EQ(stored.count(seedKey(c.id)), 0u);        // not reached
  EXPECT_EQ(stored.count("totp-account-metadata-v2"), 0u);
  EXPECT_EQ(stored.count("totp-accounts-v1"), 1u);

  // Once the conflict is gone the conversion runs again; equal seeds pass.
  store->deleteItem(seedKey(b.id), true);
  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{a, b, c}));
  EXPECT_EQ(items().count("totp-accounts-v1"), 0u);
}

// Every operation checks that every listed seed exists. So even a lookup of a, whose seed is
// present, fails with corruptData once b's seed is gone, and nothing is written.
TEST_F(VaultTest, AMissingSeedFailsEveryOperationAndChangesNothing) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  const OTPAccount b = makeAccount("Issuer", "b", s2);
  vault->add(a);
  vault->add(b);
  store->deleteItem(seedKey(b.id), true);
  const auto before = items();

  expectVaultError([&] { vault->accounts(); }, VaultError::corruptData);
  expectVaultError([&] { vault->account(a.id); }, VaultError::corruptData);
  expectVaultError([&] { vault->deleteAccount(b.id); }, VaultError::corruptData);
  expectVaultError([&] { vault->add(makeAccount("New", "c", s3)); }, VaultError::corruptData);
  expectVaultError([&] { vault->addMissing({makeAccount("New", "c", s3)}); }, VaultError::corruptData);
  EXPECT_EQ(items(), before);
}

// Hundreds of accounts come back from one batch read exactly as reading each
// seed on its own gives them; so do the failures, the first failing record in
// the stored order deciding which.
TEST_F(VaultTest, HundredsOfAccountsReadAsSeedBySeed) {
  // 250 accounts cycle through the three seeds (i % 3), so many share a secret but each has its
  // own seed item.
  const char* const secrets[] = {s1, s2, s3};
  std::vector<OTPAccount> accounts;
  for (int i = 0; i < 250; ++i) {
    accounts.push_back(makeAccount("Issuer " + std::to_string(i), "user" + std::to_string(i), secrets[i % 3]));
  }
  // None of the 250 exists yet and each has a distinct issuer and name, so all are added and
  // returned in input order.
  ASSERT_EQ(vault->addMissing(accounts), accounts);

  std::vector<OTPAccount> seedBySeed;
  for (const OTPAccount& account : accounts) {
    const auto seed = store->read(seedKey(account.id), true);
    ASSERT_TRUE(seed);
    seedBySeed.push_back(OTPAccount(account.id, account.issuer, account.name, toString(*seed), account.algorithm,
                                    account.digits, account.period, account.agentAccess));
  }
  EXPECT_EQ(vault->accounts(), seedBySeed);
  EXPECT_EQ(vault->account(accounts[137].id), seedBySeed[137]);
  EXPECT_EQ(vault->account(UUID::random()), std::nullopt);

  // Record 200's seed is missing, so loading everything and looking up record 0 both fail with
  // corruptData.
  store->deleteItem(seedKey(accounts[200].id), true);
  expectVaultError([&] { vault->accounts(); }, VaultError::corruptData);
  expectVaultError([&] { vault->account(accounts[0].id); }, VaultError::corruptData);
  plant(seedKey(accounts[40].id), toBytes("not base32!"));
  // Record 40 now holds bad seed text while record 200 is still missing. Record 40 comes first in
  // stored order, so its TOTPError wins.
  EXPECT_THROW(vault->accounts(), TOTPError);
  // Bytes that are not UTF-8 in record 40 give corruptData instead of TOTPError.
  plant(seedKey(accounts[40].id), Bytes{0x4A, 0xFF, 0x42});
  expectVaultError([&] { vault->accounts(); }, VaultError::corruptData);
  // Restoring both seeds brings back exactly the seed-by-seed result.
  plant(seedKey(accounts[40].id), toBytes(secrets[40 % 3]));
  plant(seedKey(accounts[200].id), toBytes(secrets[200 % 3]));
  EXPECT_EQ(vault->accounts(), seedBySeed);
}

// An add that reuses an existing id is refused as corruptData without writing, and the existing
// account keeps its agentAccess.
TEST_F(VaultTest, AddRefusesATakenIdAndKeepsAgentAccess) {
  const OTPAccount a = makeAccount("Issuer", "a", s1, true);
  vault->add(a);
  const auto before = items();
  expectVaultError([&] { vault->add(makeAccount("Other", "b", s2, false, a.id)); }, VaultError::corruptData);
  EXPECT_EQ(items(), before);
  EXPECT_TRUE(vault->account(a.id)->agentAccess);
}

TEST_F(VaultTest, AddMissingAddsOnlyWhatIsNotThereYet) {
  const OTPAccount a = makeAccount("GitHub", "alice", s1, true);
  const OTPAccount b = makeAccount("École", "bob", s2);
  vault->add(a);
  vault->add(b);

  // Candidates must be matched as existing when issuer and name differ only in case, including
  // accented letters, and the secret is the same. otherSecret differs only in its secret, so it
  // counts as new. duplicate repeats withAccess within the same call.
  const OTPAccount sameIgnoringCase = makeAccount("github", "ALICE", s1);
  const OTPAccount accentedCase = makeAccount("éCOLE", "Bob", s2);
  const OTPAccount otherSecret = makeAccount("GitHub", "alice", s3);
  const OTPAccount withAccess = makeAccount("New", "carol", s2, true);
  const OTPAccount duplicate = makeAccount("New", "carol", s2);
  const OTPAccount takenID = makeAccount("Other", "dave", s1, false, a.id);

  const auto added = vault->addMissing({sameIgnoringCase, accentedCase, otherSecret, withAccess, duplicate, takenID});
  // Three accounts are added, in input order: otherSecret; carol with agentAccess turned off,
  // since addMissing does not grant access; and dave under a new id, because his id was taken.
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0], otherSecret);
  OTPAccount expectedCarol = withAccess;
  expectedCarol.agentAccess = false;
  EXPECT_EQ(added[1], expectedCarol);
  EXPECT_NE(added[2].id, a.id);
  OTPAccount expectedDave = takenID;
  expectedDave.id = added[2].id;
  EXPECT_EQ(added[2], expectedDave);

  std::vector<OTPAccount> expected{a, b};
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(vault->accounts(), expected);

  // Everything present: nothing is written.
  const auto before = items();
  // When every candidate, or none, is given, addMissing returns empty and writes nothing.
  EXPECT_TRUE(vault->addMissing({sameIgnoringCase, otherSecret, withAccess, takenID}).empty());
  EXPECT_TRUE(vault->addMissing({}).empty());
  EXPECT_EQ(items(), before);
}

// update may change agentAccess only. A change to any identity field gives
// identityChangeRequiresNewAccount, an unknown id gives accountNotFound, and neither refusal
// writes anything.
TEST_F(VaultTest, UpdateChangesAgentAccessOnly) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  const OTPAccount b = makeAccount("Issuer", "b", s2);
  vault->add(a);
  vault->add(b);

  OTPAccount opened = b;
  opened.agentAccess = true;
  vault->update(opened);
  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{a, opened}));

  const std::vector<std::function<void(OTPAccount&)>> identityChanges{
      [](OTPAccount& x) { x.issuer = "Other"; }, [](OTPAccount& x) { x.name = "B"; },
      [](OTPAccount& x) { x.secret = s3; },      [](OTPAccount& x) { x.algorithm = OTPAlgorithm::sha256; },
      [](OTPAccount& x) { x.digits = 8; },       [](OTPAccount& x) { x.period = 60; },
  };
  const auto before = items();
  for (const auto& change : identityChanges) {
    OTPAccount changed = opened;
    change(changed);
    expectVaultError([&] { vault->update(changed); }, VaultError::identityChangeRequiresNewAccount);
  }
  expectVaultError([&] { vault->update(makeAccount("Issuer", "x", s1)); }, VaultError::accountNotFound);
  EXPECT_EQ(items(), before);
}

// The replacement takes b's place in the list, b's seed is deleted and the retired list is gone
// again. That leaves one metadata item and three seeds.
TEST_F(VaultTest, ReplaceIdentityKeepsThePlaceAndRetiresTheOldSeed) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  const OTPAccount b = makeAccount("Issuer", "b", s2, true);
  const OTPAccount c = makeAccount("Issuer", "c", s3);
  for (const auto& account : {a, b, c}) vault->add(account);

  const OTPAccount replacement = makeAccount("Issuer", "b", s1);
  vault->replaceIdentity(b.id, replacement);
  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{a, replacement, c}));
  const auto stored = items();
  EXPECT_EQ(stored.count(seedKey(b.id)), 0u);
  EXPECT_EQ(stored.count("totp-retired-seeds-v1"), 0u);
  EXPECT_EQ(stored.size(), 4u);

  // A replacement is refused when it keeps the old id, asks for agent access, or uses another
  // account's id. Replacing an id that no longer exists gives accountNotFound. None of these
  // writes anything.
  const auto before = items();
  expectVaultError([&] { vault->replaceIdentity(replacement.id, makeAccount("I", "x", s2, false, replacement.id)); },
                   VaultError::identityChangeRequiresNewAccount);
  expectVaultError([&] { vault->replaceIdentity(replacement.id, makeAccount("I", "x", s2, true)); },
                   VaultError::identityChangeRequiresNewAccount);
  expectVaultError([&] { vault->replaceIdentity(replacement.id, makeAccount("I", "x", s2, false, c.id)); },
                   VaultError::identityChangeRequiresNewAccount);
  expectVaultError([&] { vault->replaceIdentity(b.id, makeAccount("I", "x", s2)); }, VaultError::accountNotFound);
  EXPECT_EQ(items(), before);
}

// Deleting removes the record and its seed and leaves no retired list. A second delete of the same
// id gives accountNotFound.
TEST_F(VaultTest, DeleteRemovesTheAccountAndItsSeed) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  const OTPAccount b = makeAccount("Issuer", "b", s2);
  vault->add(a);
  vault->add(b);
  vault->deleteAccount(a.id);
  EXPECT_EQ(vault->accounts(), (std::vector<OTPAccount>{b}));
  const auto stored = items();
  EXPECT_EQ(stored.count(seedKey(a.id)), 0u);
  EXPECT_EQ(stored.count("totp-retired-seeds-v1"), 0u);
  expectVaultError([&] { vault->deleteAccount(a.id); }, VaultError::accountNotFound);
}

// The retired list names both a live account and a gone one. Clean-up deletes only the gone
// account's seed, keeps the live seed, and removes the list.
TEST_F(VaultTest, CleanupDeletesOnlySeedsOfAccountsThatAreGone) {
  const OTPAccount live = makeAccount("Issuer", "live", s1);
  vault->add(live);
  const UUID gone = UUID::random();
  plant(seedKey(gone), toBytes(s2));
  plant("totp-retired-seeds-v1", toBytes("[\"" + live.id.uuidString() + "\",\"" + gone.uuidString() + "\"]"));

  vault->cleanupRetiredSeeds();
  const auto stored = items();
  EXPECT_EQ(stored.count("totp-retired-seeds-v1"), 0u);
  EXPECT_EQ(stored.count(seedKey(gone)), 0u);
  EXPECT_EQ(stored.at(seedKey(live.id)), toBytes(s1));
}

// Corrupt, truncated or foreign data in any item gives the vault's error and
// changes nothing stored.
TEST_F(VaultTest, BadMetadataIsRefusedAndLeftAlone) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  vault->add(a);
  const std::string id = a.id.uuidString();
  const std::string good = itemText("totp-account-metadata-v2");
  // Wraps the given fields into a one-record list.
  auto record = [&](const std::string& fields) { return toBytes("[{" + fields + "}]"); };
  const std::string allButAccess =
      "\"id\":\"" + id + "\",\"issuer\":\"I\",\"name\":\"a\",\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30";

  // Each case replaces the metadata item. Reading, adding and deleting must all give corruptData
  // and leave every item as it was. The cases cover: empty, not JSON, cut short, an object instead
  // of a list, a missing key, a string for digits, an unknown algorithm, a bad id and a name with
  // a non-UTF-8 byte.
  const std::vector<std::pair<std::string, Bytes>> cases{
      {"empty", Bytes{}},
      {"not JSON", toBytes("totp")},
      {"truncated", toBytes(good.substr(0, good.size() / 2))},
      {"object instead of list", toBytes("{\"accounts\":[]}")},
      {"missing key", record(allButAccess)},
      {"wrong type", toBytes("[{\"id\":\"" + id +
                             "\",\"issuer\":\"I\",\"name\":\"a\",\"algorithm\":\"SHA1\",\"digits\":\"6\","
                             "\"period\":30,\"agentAccess\":false}]")},
      {"unknown algorithm", toBytes("[{\"id\":\"" + id +
                                    "\",\"issuer\":\"I\",\"name\":\"a\",\"algorithm\":\"MD5\",\"digits\":6,"
                                    "\"period\":30,\"agentAccess\":false}]")},
      {"bad id", record("\"id\":\"not-a-uuid\",\"issuer\":\"I\",\"name\":\"a\",\"algorithm\":\"SHA1\",\"digits\":6,"
                        "\"period\":30,\"agentAccess\":false")},
      {"not UTF-8", record("\"id\":\"" + id +
                           "\",\"issuer\":\"I\",\"name\":\"a\xFF\",\"algorithm\":\"SHA1\","
                           "\"digits\":6,\"period\":30,\"agentAccess\":false")},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    plant("totp-account-metadata-v2", data);
    const auto before = items();
    expectVaultError([&] { vault->accounts(); }, VaultError::corruptData);
    expectVaultError([&] { vault->add(makeAccount("New", "b", s2)); }, VaultError::corruptData);
    expectVaultError([&] { vault->deleteAccount(a.id); }, VaultError::corruptData);
    EXPECT_EQ(items(), before);
  }
}

TEST_F(VaultTest, BadSeedsAndRecordsBreakingTheAccountRulesAreRefused) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  vault->add(a);
  const std::string goodMetadata = itemText("totp-account-metadata-v2");

  // Seed bytes that are not UTF-8 give corruptData, while seed text the account rules reject gives
  // TOTPError. Neither changes anything stored.
  plant(seedKey(a.id), Bytes{0x4A, 0xFF, 0x42});
  auto before = items();
  expectVaultError([&] { vault->accounts(); }, VaultError::corruptData);
  EXPECT_EQ(items(), before);

  plant(seedKey(a.id), toBytes("not base32!"));
  before = items();
  EXPECT_THROW(vault->accounts(), TOTPError);
  EXPECT_EQ(items(), before);

  plant(seedKey(a.id), toBytes(s1));
  // Metadata that parses but breaks the account rules, such as 7 digits, a 301-second period or a
  // blank name, gives TOTPError invalidParameters rather than corruptData.
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"\"digits\":6", "\"digits\":7"},
                                                        {"\"period\":30", "\"period\":301"},
                                                        {"\"name\":\"a\"", "\"name\":\" \""}}) {
    std::string broken = goodMetadata;
    // Replaces the first occurrence. The issuer is "Issuer", so "\"name\":\"a\"" occurs only once
    // in the stored record.
    broken.replace(broken.find(from), from.size(), to);
    plant("totp-account-metadata-v2", toBytes(broken));
    before = items();
    try {
      vault->accounts();
      ADD_FAILURE() << to;
    } catch (const TOTPError& error) {
      EXPECT_EQ(error.kind(), TOTPError::invalidParameters);
    }
    EXPECT_EQ(items(), before);
  }
}

// A retired list that is not a JSON list of UUID strings makes every operation that reads it
// refuse with corruptData: clean-up, delete and replaceIdentity.
TEST_F(VaultTest, BadRetiredListAndBadLegacyListAreRefused) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  vault->add(a);
  for (const Bytes& retired : {toBytes("[\"nope\"]"), toBytes("{}"), toBytes("[1]"), toBytes("[\"")}) {
    plant("totp-retired-seeds-v1", retired);
    const auto before = items();
    expectVaultError([&] { vault->cleanupRetiredSeeds(); }, VaultError::corruptData);
    expectVaultError([&] { vault->deleteAccount(a.id); }, VaultError::corruptData);
    expectVaultError([&] { vault->replaceIdentity(a.id, makeAccount("I", "x", s2)); }, VaultError::corruptData);
    EXPECT_EQ(items(), before);
  }

  // Clears every item so the old list is the only one and the conversion path runs.
  pelmora::testing::removeSecretServiceItems(service);
  OTPAccount breaking = makeAccount("Old", "x", s1);
  nlohmann::json brokenAccount = breaking.toJSON();
  brokenAccount["digits"] = 7;
  // In the old list, a record breaking the account rules gives corruptData, unlike the same fault
  // in the metadata item, which gives TOTPError.
  for (const Bytes& legacy : {toBytes("garbage"), toBytes("[" + brokenAccount.dump() + "]"), toBytes("[{\"id\":1}]")}) {
    store->write(legacy, "totp-accounts-v1", false);
    const auto before = items();
    expectVaultError([&] { vault->accounts(); }, VaultError::corruptData);
    EXPECT_EQ(items(), before);
  }
}

// Vault::shared() returns one object each time, over the same bundle identifier the fault fixtures
// use as their service name.
TEST(VaultShared, IsOneVaultOverTheBundleIdentifier) {
  EXPECT_EQ(&Vault::shared(), &Vault::shared());
  EXPECT_STREQ(bundleIdentifier, "org.pelmora.Pelmora");
}

// --- Faults a real keychain cannot be made to show on demand ---

class VaultFaults : public ::testing::Test {
 protected:
  static constexpr const char* service = "org.pelmora.Pelmora";
  std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
  // Built after `keychain`, from a store over the in-memory keychain, so every vault call is
  // recorded and can be failed.
  Vault vault{keychain->store(service)};

  std::optional<Bytes> item(const std::string& key) const { return keychain->item(service, key); }
  // Parses the retired list into ids. A missing item gives an empty list.
  std::vector<UUID> retired() const {
    auto data = item("totp-retired-seeds-v1");
    std::vector<UUID> ids;
    if (!data) return ids;
    for (const auto& text : nlohmann::json::parse(toString(*data)))
      ids.push_back(*UUID::parse(text.get<std::string>()));
    return ids;
  }
};

// Loading reads every seed in one batch (and only once: the accounts it made
// are the result); a seed that cannot be read fails as it would alone, and the
// first failing record decides the error.
TEST_F(VaultFaults, SeedsAreReadInOneBatchAndTheFirstFailingRecordDecides) {
  const std::vector<OTPAccount> accounts{makeAccount("I", "a", s1), makeAccount("I", "b", s2),
                                         makeAccount("I", "c", s3)};
  ASSERT_EQ(vault.addMissing(accounts).size(), 3u);
  // Calls recorded while adding are cleared, so only the load's seed reads are counted.
  keychain->clearCalls();
  EXPECT_EQ(vault.accounts(), accounts);
  std::set<std::size_t> batches;
  std::size_t seedReads = 0;
  for (const auto& call : keychain->calls()) {
    if (call.address.account.rfind("totp-seed-v2-", 0) != 0) continue;
    ++seedReads;
    batches.insert(call.batch);
  }
  EXPECT_EQ(seedReads, 3u);
  // All three seed reads share batch number 1, which shows a single batch read rather than one
  // read per seed.
  EXPECT_EQ(batches, (std::set<std::size_t>{1}));

  // With no count given, the failure on the third seed's read keeps firing. A lookup of the first
  // account fails the same way, since every seed is still checked.
  keychain->failOperation(Op::copyMatching, seedKey(accounts[2].id), KeychainStatus::interactionNotAllowed);
  expectKeychainStatus([&] { vault.accounts(); }, KeychainStatus::interactionNotAllowed);
  expectKeychainStatus([&] { vault.account(accounts[0].id); }, KeychainStatus::interactionNotAllowed);
  // The unreadable second seed comes before the failing third one in stored order, so the
  // unreadable error wins.
  keychain->setUnreadable(seedKey(accounts[1].id));
  try {
    vault.accounts();
    ADD_FAILURE() << "an unreadable seed was used";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error, KeychainError::unreadable());
  }
  // A missing first seed gives corruptData and decides over the later faults.
  keychain->removeItem(service, seedKey(accounts[0].id));
  expectVaultError([&] { vault.accounts(); }, VaultError::corruptData);
}

// Operations on one account fetch that account's secret only; every other seed
// is still checked to be there and its record to be valid, so they fail alike.
TEST_F(VaultFaults, OneAccountFetchesOnlyItsOwnSecret) {
  const std::vector<OTPAccount> accounts{makeAccount("I", "a", s1), makeAccount("I", "b", s2),
                                         makeAccount("I", "c", s3)};
  ASSERT_EQ(vault.addMissing(accounts).size(), 3u);
  // Collects the seed items whose data was fetched since the last call, then clears the record for
  // the next check.
  auto secretsFetched = [&] {
    std::set<std::string> fetched;
    for (const auto& call : keychain->calls()) {
      if (call.operation == Op::copyMatching && call.withData && call.address.account.rfind("totp-seed-v2-", 0) == 0) {
        fetched.insert(call.address.account);
      }
    }
    keychain->clearCalls();
    return fetched;
  };
  keychain->clearCalls();

  // A lookup fetches only its own secret, and an unknown id fetches none. update fetches the
  // changed account's secret, while add and delete fetch no secrets.
  EXPECT_EQ(vault.account(accounts[1].id), accounts[1]);
  EXPECT_EQ(secretsFetched(), (std::set<std::string>{seedKey(accounts[1].id)}));
  EXPECT_EQ(vault.account(UUID::random()), std::nullopt);
  EXPECT_EQ(secretsFetched(), std::set<std::string>{});
  OTPAccount granted = accounts[2];
  granted.agentAccess = true;
  vault.update(granted);
  EXPECT_EQ(secretsFetched(), (std::set<std::string>{seedKey(accounts[2].id)}));
  const OTPAccount added = makeAccount("I", "d", s1);
  vault.add(added);
  vault.deleteAccount(accounts[0].id);
  EXPECT_EQ(secretsFetched(), std::set<std::string>{});
  EXPECT_EQ(vault.accounts(), (std::vector<OTPAccount>{accounts[1], granted, added}));

  // A seed that is not fetched still fails when it is missing, and a record
  // the account rules refuse still fails before its secret is looked at.
  keychain->setUnreadable(seedKey(added.id));
  EXPECT_EQ(vault.account(accounts[1].id), accounts[1]);  // only reading shows an unreadable item
  keychain->setUnreadable(seedKey(added.id), false);
  auto metadata = nlohmann::json::parse(toString(*item("totp-account-metadata-v2")));
  // The third record breaks the account rules, so looking up the second account still throws
  // TOTPError.
  metadata[2]["digits"] = 7;
  const Bytes original = *item("totp-account-metadata-v2");
  keychain->setItem(service, "totp-account-metadata-v2", toBytes(metadata.dump()));
  EXPECT_THROW(vault.account(accounts[1].id), TOTPError);
  keychain->setItem(service, "totp-account-metadata-v2", original);
  // A missing seed for an account other than the one asked for still fails lookups and adds with
  // corruptData.
  keychain->removeItem(service, seedKey(added.id));
  expectVaultError([&] { vault.account(accounts[1].id); }, VaultError::corruptData);
  expectVaultError([&] { vault.add(makeAccount("I", "e", s2)); }, VaultError::corruptData);
}

TEST_F(VaultFaults, AddRollsBackItsSeedWhenTheMetadataWriteFails) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  vault.add(a);
  const auto before = keychain->snapshot();

  const OTPAccount b = makeAccount("Issuer", "b", s2);
  // When the seed write fails, nothing has changed. When the metadata write fails after the seed
  // was written, the seed is removed again, so the snapshot matches in both cases.
  keychain->failOperation(Op::add, seedKey(b.id), KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.add(b); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(keychain->snapshot(), before);

  keychain->failOperation(Op::update, "totp-account-metadata-v2", KeychainStatus::authFailed, 1);
  expectKeychainStatus([&] { vault.add(b); }, KeychainStatus::authFailed);
  EXPECT_EQ(keychain->snapshot(), before);
}

TEST_F(VaultFaults, AddMissingRollsBackEverySeedItWrote) {
  vault.add(makeAccount("Issuer", "a", s1));
  const auto before = keychain->snapshot();
  const std::vector<OTPAccount> candidates{makeAccount("New", "x", s1), makeAccount("New", "y", s2),
                                           makeAccount("New", "z", s3)};

  // The third seed fails after two were written, and both are removed. A failed metadata write
  // removes all three seeds.
  keychain->failOperation(Op::add, seedKey(candidates[2].id), KeychainStatus::serviceFailure, 1);
  expectKeychainStatus([&] { vault.addMissing(candidates); }, KeychainStatus::serviceFailure);
  EXPECT_EQ(keychain->snapshot(), before);

  keychain->failOperation(Op::update, "totp-account-metadata-v2", KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.addMissing(candidates); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(keychain->snapshot(), before);
}

// The steps are: write the new seed, add the old id to the retired list, update the metadata. A
// failure at either of the first two leaves the snapshot unchanged.
TEST_F(VaultFaults, ReplaceIdentityRollsBackAtEachStep) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  vault.add(a);
  const auto before = keychain->snapshot();
  const OTPAccount n = makeAccount("Issuer", "a", s2);

  keychain->failOperation(Op::add, seedKey(n.id), KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.replaceIdentity(a.id, n); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(keychain->snapshot(), before);

  keychain->failOperation(Op::add, "totp-retired-seeds-v1", KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.replaceIdentity(a.id, n); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(keychain->snapshot(), before);

  // The metadata write fails: the new seed goes, the old id stays retired, and
  // the next clean-up drops it without touching the seed of the live account.
  keychain->failOperation(Op::update, "totp-account-metadata-v2", KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.replaceIdentity(a.id, n); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(item(seedKey(n.id)), std::nullopt);
  EXPECT_EQ(retired(), (std::vector<UUID>{a.id}));
  // a is still live, so clean-up removes only the retired list and keeps a's seed, which restores
  // the snapshot.
  vault.cleanupRetiredSeeds();
  EXPECT_EQ(keychain->snapshot(), before);
  EXPECT_EQ(vault.accounts(), (std::vector<OTPAccount>{a}));
}

TEST_F(VaultFaults, AFailedFinalCleanupLeavesTheOldSeedForLater) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  const OTPAccount b = makeAccount("Issuer", "b", s2);
  vault.add(a);
  vault.add(b);
  const OTPAccount n = makeAccount("Issuer", "a", s3);

  // Removing the old seed fails once. The replacement still succeeds, and a's id stays retired
  // with its seed still stored.
  keychain->failOperation(Op::remove, seedKey(a.id), KeychainStatus::interactionNotAllowed, 1);
  vault.replaceIdentity(a.id, n);
  EXPECT_EQ(vault.accounts(), (std::vector<OTPAccount>{n, b}));
  EXPECT_EQ(retired(), (std::vector<UUID>{a.id}));
  EXPECT_TRUE(item(seedKey(a.id)));

  // The deletion's own clean-up removes the old seed; b's seed deletion fails
  // twice, so b's id stays listed until a clean-up gets through.
  keychain->failOperation(Op::remove, seedKey(b.id), KeychainStatus::interactionNotAllowed, 2);
  vault.deleteAccount(b.id);
  EXPECT_EQ(vault.accounts(), (std::vector<OTPAccount>{n}));
  EXPECT_EQ(retired(), (std::vector<UUID>{b.id}));
  EXPECT_EQ(item(seedKey(a.id)), std::nullopt);
  EXPECT_TRUE(item(seedKey(b.id)));

  vault.cleanupRetiredSeeds();
  EXPECT_EQ(retired(), (std::vector<UUID>{b.id}));
  vault.cleanupRetiredSeeds();
  EXPECT_EQ(item("totp-retired-seeds-v1"), std::nullopt);
  // Only the metadata item and n's seed remain afterwards.
  EXPECT_EQ(keychain->itemNames(service), (std::vector<std::string>{"totp-account-metadata-v2", seedKey(n.id)}));
}

TEST_F(VaultFaults, DeleteThatFailsKeepsTheAccount) {
  const OTPAccount a = makeAccount("Issuer", "a", s1);
  vault.add(a);
  const auto before = keychain->snapshot();

  // Delete first adds the id to the retired list, and if that fails nothing changes. If the
  // metadata update then fails, the account stays live with its id retired, and clean-up removes
  // only the list, keeping the seed.
  keychain->failOperation(Op::add, "totp-retired-seeds-v1", KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.deleteAccount(a.id); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(keychain->snapshot(), before);

  keychain->failOperation(Op::update, "totp-account-metadata-v2", KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.deleteAccount(a.id); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(retired(), (std::vector<UUID>{a.id}));
  vault.cleanupRetiredSeeds();
  EXPECT_EQ(keychain->snapshot(), before);
}

TEST_F(VaultFaults, InterruptedConversionKeepsTheLegacyListAndResumes) {
  const OTPAccount a = makeAccount("Old", "a", s1);
  const OTPAccount b = makeAccount("Old", "b", s2);
  const Bytes legacy = legacyList({a, b});
  keychain->setItem(service, "totp-accounts-v1", legacy);

  // The metadata cannot be written: the seeds stay, the legacy list stays.
  keychain->failOperation(Op::add, "totp-account-metadata-v2", KeychainStatus::interactionNotAllowed, 1);
  expectKeychainStatus([&] { vault.accounts(); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(item("totp-accounts-v1"), legacy);
  EXPECT_TRUE(item(seedKey(a.id)) && item(seedKey(b.id)));

  // The legacy list cannot be deleted: the conversion is otherwise complete and
  // the next operation removes the leftover.
  keychain->failOperation(Op::remove, "totp-accounts-v1", KeychainStatus::interactionNotAllowed, 1);
  // Deleting the old list fails after everything else was written, and that error is reported. The
  // next load finds the leftover equal to the accounts and deletes it.
  expectKeychainStatus([&] { vault.accounts(); }, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(item("totp-accounts-v1"), legacy);
  EXPECT_EQ(vault.accounts(), (std::vector<OTPAccount>{a, b}));
  EXPECT_EQ(item("totp-accounts-v1"), std::nullopt);
}

TEST_F(VaultFaults, ConversionChecksEveryWriteByReadingItBack) {
  const OTPAccount a = makeAccount("Old", "a", s1);
  const Bytes legacy = legacyList({a});
  // Each round resets both items and the old list, then makes the chosen item's write vanish or
  // come back altered. The conversion must detect it by reading back, and must keep the old list.
  for (const std::string& key : {seedKey(a.id), std::string("totp-account-metadata-v2")}) {
    for (bool lose : {false, true}) {
      SCOPED_TRACE(key + (lose ? " lost" : " altered"));
      keychain->clearFaults();
      keychain->removeItem(service, seedKey(a.id));
      keychain->removeItem(service, "totp-account-metadata-v2");
      keychain->setItem(service, "totp-accounts-v1", legacy);
      if (lose)
        keychain->loseWrites(key);
      else
        keychain->alterWrites(key);
      expectVaultError([&] { vault.accounts(); }, VaultError::migrationVerificationFailed);
      EXPECT_EQ(item("totp-accounts-v1"), legacy);
    }
  }
}

TEST_F(VaultFaults, KeychainFailuresPassThroughUnchanged) {
  vault.add(makeAccount("Issuer", "a", s1));
  // An unreadable metadata item surfaces as KeychainError::unreadable(), and a failure on every
  // operation passes its status through unchanged, clean-up included.
  keychain->setUnreadable("totp-account-metadata-v2");
  try {
    vault.accounts();
    ADD_FAILURE() << "an unreadable item was used";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error, KeychainError::unreadable());
  }
  keychain->clearFaults();
  keychain->failAll(KeychainStatus::interactionNotAllowed);
  expectKeychainStatus([&] { vault.accounts(); }, KeychainStatus::interactionNotAllowed);
  expectKeychainStatus([&] { vault.cleanupRetiredSeeds(); }, KeychainStatus::interactionNotAllowed);
}

// Four threads each add ten accounts to the same metadata item. 40 accounts afterwards shows that
// no read-modify-write overwrote another thread's addition.
TEST_F(VaultFaults, ConcurrentChangesAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) vault.add(makeAccount("T" + std::to_string(t), std::to_string(i), s1));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(vault.accounts().size(), 40u);
}

}  // namespace
