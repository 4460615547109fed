/*
 * Tests the vault's sealed audit log, its agent-server signing key, broker items and the agents
 * list, first against the session's real gnome-keyring through RealVaultTest and then against an
 * InMemoryKeychain that injects faults. The helpers build events that use every field and an
 * envelope sealed independently of the vault, so a test can compare the stored bytes with what it
 * expects. Most refusal tests plant an item, take items() or a snapshot, make the failing call,
 * and then check that nothing stored changed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "Support/InMemoryKeychain.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/ProbeProcess.h"
#include "VostrandCore/Keychain/RealVaultFixture.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

using namespace vostrand;
using pelmora::testing::InMemoryKeychain;
using json = nlohmann::json;
using Op = InMemoryKeychain::Operation;

namespace {

// Item names the vault keeps the sealed log, its MAC key and the signing key under. The tests read
// and plant these items directly to check or break what the vault wrote.
constexpr const char* envelopeKey = "broker-audit-v2";
constexpr const char* macKey = "broker-audit-mac-key-v1";
constexpr const char* signingKey = "broker-server-signing-key-v1";

// Events with every kind of field: optional ones present and absent, texts
// outside ASCII, timestamps with fractions.
AuditEvent makeEvent(int i) {
  AuditEvent event;
  event.id = UUID::random();
  // Every event gets a distinct fractional timestamp, so a save and load round trip must keep
  // fractions of a second. For example, i = 2 gives about 1800000002.86.
  event.timestamp = Date{1'800'000'000.0 + i * 1.37 + 0.123456789};
  // The two selectors vary independently. i = 0 is an "otp" event with every optional field, i = 1
  // is "accounts" with none, and i = 3 is "otp" with none.
  event.action = i % 3 == 0 ? "otp" : "accounts";
  event.policyDecision = i % 2 == 0 ? "allowed" : "denied";
  event.result = i % 2 == 0 ? "issued" : "account_not_authorized";
  if (i % 2 == 0) {
    event.agentID = UUID::random();
    event.accountID = UUID::random();
    event.requestID = UUID::random();
    event.approvalMode = GrantMode::confirm;
    // The label holds non-ASCII letters, typographic quotes, a backslash, escaped ASCII quotes and
    // an emoji, so any JSON escaping that differs between encoder and decoder shows up as
    // inequality.
    event.accounts = std::vector<AuditAccount>{{UUID::random(), "Bänk: “me” \\ \"quoted\" 🙂"}};
  }
  return event;
}

// Events numbered from `from` to `from + count - 1`, in that order. The trimming test relies on
// this order to know which event is oldest.
std::vector<AuditEvent> makeEvents(int count, int from = 0) {
  std::vector<AuditEvent> events;
  for (int i = from; i < from + count; ++i) events.push_back(makeEvent(i));
  return events;
}

// The stored envelope, built independently of the vault: sorted keys, compact,
// HMAC-SHA256 over the payload's own encoding.
Bytes seal(const json& payload, const Bytes& key) {
  // dump() with no indent is compact, and nlohmann's default object keeps keys sorted. The MAC
  // therefore covers the exact payload text, and "mac" sorts before "payload" in the envelope.
  const Bytes mac = Crypto::hmac(Crypto::HashAlgorithm::sha256, key, toBytes(payload.dump()));
  return toBytes(json{{"payload", payload}, {"mac", Base64::encode(mac)}}.dump());
}

// version defaults to 1. The refusal tests pass 0 and 2 to build payloads of a version the vault
// must not accept.
json payloadOf(const std::vector<AuditEvent>& events, std::int64_t version = 1) {
  return json{{"version", version}, {"events", AuditEvent::listToJSON(events)}};
}

// Fails the test when the operation returns normally. Exceptions that are not VaultError pass
// through uncaught, so gtest reports them as a failure too.
void expectVaultError(const std::function<void()>& operation, VaultError::Case expected) {
  try {
    operation();
    ADD_FAILURE() << "no error; expected VaultError " << expected;
  } catch (const VaultError& error) {
    EXPECT_EQ(error.kind(), expected) << error.what();
  }
}

// --- Against the test session's real gnome-keyring ---

class VaultAuditTest : public pelmora::testing::RealVaultTest {
 protected:
  // A missing item reads as empty Bytes rather than nullopt, so size and content checks fail
  // cleanly instead of throwing.
  Bytes stored(const std::string& key) const { return store->read(key, true).value_or(Bytes{}); }
};

// Loading with nothing stored must return empty and must not create the MAC key or any other item.
TEST_F(VaultAuditTest, NothingStoredLoadsEmptyAndCreatesNothing) {
  EXPECT_TRUE(vault->loadVerifiedAudit().empty());
  EXPECT_TRUE(vault->loadAudit().empty());
  EXPECT_TRUE(items().empty());
}

TEST_F(VaultAuditTest, FirstSaveCreatesTheKeyAndASortedSealedEnvelope) {
  const auto events = makeEvents(4);
  vault->saveVerifiedAudit(events);

  const Bytes key = stored(macKey);
  // The MAC key is created on the first save and must be 32 bytes.
  ASSERT_EQ(key.size(), 32u);
  const std::string envelope = toString(stored(envelopeKey));
  EXPECT_EQ(envelope, toString(seal(payloadOf(events), key)));
  EXPECT_EQ(envelope.rfind("{\"mac\":\"", 0), 0u);
  // The MAC is 32 bytes, which is 44 Base64 characters. It follows the 8-character prefix
  // {"mac":", so the payload key must start at offset 52, with "events" sorted before "version".
  EXPECT_EQ(envelope.find("\",\"payload\":{\"events\":["), 8u + 44u);
  EXPECT_NE(envelope.find("],\"version\":1}}"), std::string::npos);

  EXPECT_EQ(vault->loadVerifiedAudit(), events);
  // A second Vault over a fresh KeychainStore for the same service reads the log from the
  // keychain, so the check cannot pass through anything held in `vault`.
  Vault other(KeychainStore(service, false));
  EXPECT_EQ(other.loadAudit(), events);

  // An empty log is sealed as well.
  vault->saveAudit({});
  EXPECT_TRUE(vault->loadVerifiedAudit().empty());
  EXPECT_EQ(toString(stored(envelopeKey)), toString(seal(payloadOf({}), key)));
}

// 501 events are saved and the first one is dropped, so exactly 500 remain. Saving exactly 500
// keeps them all.
TEST_F(VaultAuditTest, SavingKeepsTheNewest500) {
  const auto events = makeEvents(501);
  vault->saveVerifiedAudit(events);
  EXPECT_EQ(vault->loadVerifiedAudit(), std::vector<AuditEvent>(events.begin() + 1, events.end()));

  const std::vector<AuditEvent> fiveHundred(events.begin(), events.begin() + 500);
  vault->saveVerifiedAudit(fiveHundred);
  EXPECT_EQ(vault->loadVerifiedAudit(), fiveHundred);
}

// Each envelope carries a correct MAC under the stored key: one has 501 events, one has version 2
// and one has version 0. Each must still be refused, and the refusal must not rewrite or delete
// anything.
TEST_F(VaultAuditTest, OversizedOrForeignVersionIsRefusedEvenWithAValidMAC) {
  vault->saveVerifiedAudit(makeEvents(1));
  const Bytes key = stored(macKey);
  for (const Bytes& envelope : {seal(payloadOf(makeEvents(501)), key), seal(payloadOf(makeEvents(2), 2), key),
                                seal(payloadOf(makeEvents(2), 0), key)}) {
    plant(envelopeKey, envelope);
    const auto before = items();
    expectVaultError([&] { vault->loadVerifiedAudit(); }, VaultError::auditIntegrityFailed);
    EXPECT_EQ(items(), before);
  }
}

// The tampered envelopes change the payload without resealing it, or change the MAC itself. Every
// case must give auditIntegrityFailed and leave stored items untouched.
TEST_F(VaultAuditTest, AnyChangeToTheSealedLogFailsVerification) {
  const auto events = makeEvents(5);
  vault->saveVerifiedAudit(events);
  const json original = json::parse(toString(stored(envelopeKey)));
  const std::string otherMAC = Base64::encode(Crypto::randomBytes(32));

  const std::vector<std::pair<std::string, std::function<void(json&)>>> tampering{
      {"event removed", [](json& e) { e["payload"]["events"].erase(2); }},
      {"events reordered", [](json& e) { std::swap(e["payload"]["events"][0], e["payload"]["events"][1]); }},
      {"action edited", [](json& e) { e["payload"]["events"][3]["action"] = "pair"; }},
      {"result edited", [](json& e) { e["payload"]["events"][1]["result"] = "issued"; }},
      {"timestamp edited", [](json& e) { e["payload"]["events"][0]["timestamp"] = 1.0; }},
      {"label edited", [](json& e) { e["payload"]["events"][0]["accounts"][0]["label"] = "other"; }},
      {"field added", [](json& e) { e["payload"]["events"][1]["approvalMode"] = "auto"; }},
      {"field removed", [](json& e) { e["payload"]["events"][0].erase("agentID"); }},
      {"event added", [](json& e) { e["payload"]["events"].push_back(makeEvent(9).toJSON()); }},
      {"MAC replaced", [&](json& e) { e["mac"] = otherMAC; }},
      {"MAC shortened", [](json& e) { e["mac"] = Base64::encode(Crypto::randomBytes(31)); }},
      {"MAC not Base64", [](json& e) { e["mac"] = "not base64!"; }},
      {"MAC missing", [](json& e) { e.erase("mac"); }},
      {"version missing", [](json& e) { e["payload"].erase("version"); }},
      {"events not a list", [](json& e) { e["payload"]["events"] = json::object(); }},
  };
  // Each case starts from a fresh copy of the original envelope, so only one change is tested at a
  // time.
  for (const auto& [name, change] : tampering) {
    SCOPED_TRACE(name);
    json envelope = original;
    change(envelope);
    plant(envelopeKey, toBytes(envelope.dump()));
    const auto before = items();
    expectVaultError([&] { vault->loadVerifiedAudit(); }, VaultError::auditIntegrityFailed);
    EXPECT_EQ(items(), before);
  }

  // Text that is not a complete envelope object, whether cut short, a JSON array or empty, also
  // counts as an integrity failure rather than corrupt data.
  const std::string text = original.dump();
  for (const std::string& broken :
       {text.substr(0, text.size() - 1), text.substr(0, 40), std::string("[]"), std::string("")}) {
    plant(envelopeKey, toBytes(broken));
    expectVaultError([&] { vault->loadVerifiedAudit(); }, VaultError::auditIntegrityFailed);
  }
}

// A MAC key that is one byte short, one byte long or empty makes both load and save refuse. The
// save must not replace the bad key with a new one.
TEST_F(VaultAuditTest, MissingOrMalformedMACKeyRefusesTheLog) {
  const auto events = makeEvents(3);
  vault->saveVerifiedAudit(events);

  for (std::size_t size : {31u, 33u, 0u}) {
    SCOPED_TRACE(size);
    plant(macKey, Crypto::randomBytes(size));
    const auto before = items();
    expectVaultError([&] { vault->loadVerifiedAudit(); }, VaultError::auditIntegrityFailed);
    expectVaultError([&] { vault->saveVerifiedAudit(events); }, VaultError::auditIntegrityFailed);
    EXPECT_EQ(items(), before);
  }

  // Without its key a sealed log cannot be read; the next save starts a new key.
  store->deleteItem(macKey, true);
  // With the key gone, loading refuses but does not create a key. Only the following save starts a
  // new 32-byte key, and the log loads again after that.
  expectVaultError([&] { vault->loadVerifiedAudit(); }, VaultError::auditIntegrityFailed);
  EXPECT_EQ(items().count(macKey), 0u);
  vault->saveVerifiedAudit(events);
  EXPECT_EQ(stored(macKey).size(), 32u);
  EXPECT_EQ(vault->loadVerifiedAudit(), events);
}

// A "broker-audit-v1" list is read without verification. Loading alone converts nothing, so it
// stays the only item. The next save seals the log and deletes the old item.
TEST_F(VaultAuditTest, LegacyLogIsReadUnverifiedAndSealedByTheNextSave) {
  const auto legacy = makeEvents(3);
  plant("broker-audit-v1", toBytes(AuditEvent::listToJSON(legacy).dump()));
  EXPECT_EQ(vault->loadVerifiedAudit(), legacy);
  EXPECT_EQ(items().size(), 1u);

  auto events = legacy;
  events.push_back(makeEvent(7));
  vault->saveVerifiedAudit(events);
  EXPECT_EQ(items().count("broker-audit-v1"), 0u);
  EXPECT_EQ(vault->loadVerifiedAudit(), events);

  // A sealed log wins over a legacy one that turns up again.
  plant("broker-audit-v1", toBytes("[]"));
  // Once an envelope exists, a reappearing "broker-audit-v1" item is ignored on load.
  EXPECT_EQ(vault->loadVerifiedAudit(), events);

  // With no envelope, a malformed or wrongly typed old list gives corruptData rather than
  // auditIntegrityFailed.
  store->deleteItem(envelopeKey, true);
  for (const char* bad : {"{}", "[{\"id\":1}]", "[", "[{\"action\":\"otp\"}]"}) {
    plant("broker-audit-v1", toBytes(bad));
    const auto before = items();
    expectVaultError([&] { vault->loadVerifiedAudit(); }, VaultError::corruptData);
    EXPECT_EQ(items(), before);
  }
}

// The key is created by the first call and stored as its raw bytes. Later calls, another Vault and
// a separate probe process all see the same key. The probe prints the public key in hex followed
// by a newline.
TEST_F(VaultAuditTest, SigningKeyIsCreatedOnceAndKept) {
  const Ed25519PrivateKey key = vault->agentServerSigningKey();
  EXPECT_EQ(stored(signingKey), key.raw());
  EXPECT_EQ(vault->agentServerSigningKey().raw(), key.raw());
  Vault other(KeychainStore(service, false));
  EXPECT_EQ(other.agentServerSigningKey().raw(), key.raw());

  auto seen = pelmora::testing::runProbe({"signing-key", service});
  ASSERT_EQ(seen.exitCode, 0) << seen.output;
  EXPECT_EQ(seen.output, hexString(key.publicKey().raw()) + "\n");

  // A stored signing key of 31, 33 or 0 bytes gives corruptData and is not replaced.
  for (std::size_t size : {31u, 33u, 0u}) {
    SCOPED_TRACE(size);
    plant(signingKey, Crypto::randomBytes(size));
    const auto before = items();
    expectVaultError([&] { vault->agentServerSigningKey(); }, VaultError::corruptData);
    EXPECT_EQ(items(), before);
  }
}

// Removing the API token item succeeds both when the item is there and when it is already gone.
TEST_F(VaultAuditTest, LegacyAPITokenIsRemovedWhetherOrNotItExists) {
  store->write(toBytes("token"), "agent-api-token-v1", false);
  vault->removeLegacyAPIToken();
  EXPECT_TRUE(items().empty());
  EXPECT_NO_THROW(vault->removeLegacyAPIToken());
}

// Broker data lives under "broker-" plus the given name and can hold arbitrary bytes, including
// 0x00 and 0xFF. The agents list is stored as exactly AgentRecord::listToJSON of the saved
// records, in order.
TEST_F(VaultAuditTest, BrokerItemsAndTheAgentsList) {
  EXPECT_EQ(vault->readBrokerData("custom"), std::nullopt);
  vault->writeBrokerData(Bytes{0x00, 0xFF}, "custom");
  EXPECT_EQ(stored("broker-custom"), (Bytes{0x00, 0xFF}));
  EXPECT_EQ(vault->readBrokerData("custom"), (Bytes{0x00, 0xFF}));

  EXPECT_TRUE(vault->loadAgents().empty());
  AgentRecord agent;
  agent.id = UUID::random();
  agent.name = "Claude";
  agent.publicKey = Ed25519PrivateKey::generate().publicKey().raw();
  agent.createdAt = Date{1'800'000'000.5};
  agent.grants[UUID::random()] = AgentGrant{GrantMode::auto_, Date{1'800'086'400.0}};
  AgentRecord paused = agent;
  paused.id = UUID::random();
  paused.enabled = false;
  paused.grants.clear();
  vault->saveAgents({agent, paused});
  EXPECT_EQ(vault->loadAgents(), (std::vector<AgentRecord>{agent, paused}));
  EXPECT_EQ(json::parse(toString(stored("broker-agents-v1"))), AgentRecord::listToJSON({agent, paused}));

  // A truncated agents list throws DecodingError itself rather than a VaultError.
  plant("broker-agents-v1", toBytes("[{\"id\":"));
  EXPECT_THROW(vault->loadAgents(), DecodingError);
}

// --- Faults a real keychain cannot be made to show on demand ---

class VaultAuditFaults : public ::testing::Test {
 protected:
  // The keychain is in memory, so the fixed name cannot clash with other tests.
  static constexpr const char* service = "org.pelmora.Pelmora";
  std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
  // Declared after `keychain`, so the store it is built from already exists when the Vault is
  // constructed.
  Vault vault{keychain->store(service)};
};

// Each round clears faults and removes both items, so the save writes a new key as well as the
// envelope. A write that silently vanishes or comes back altered must be caught by reading it
// back, whichever of the two items it hits.
TEST_F(VaultAuditFaults, SaveChecksTheEnvelopeAndTheNewKeyByReadingThemBack) {
  const auto events = makeEvents(2);
  for (const char* key : {envelopeKey, macKey}) {
    for (bool lose : {false, true}) {
      SCOPED_TRACE(std::string(key) + (lose ? " lost" : " altered"));
      keychain->clearFaults();
      keychain->removeItem(service, envelopeKey);
      keychain->removeItem(service, macKey);
      if (lose)
        keychain->loseWrites(key);
      else
        keychain->alterWrites(key);
      expectVaultError([&] { vault.saveVerifiedAudit(events); }, VaultError::auditIntegrityFailed);
    }
  }
}

// The removal of the old list fails once. Its KeychainError reaches the caller, but the envelope
// was already written and verified, so the new events load.
TEST_F(VaultAuditFaults, AFailedLegacyDeletionKeepsTheNewEnvelope) {
  keychain->setItem(service, "broker-audit-v1", toBytes("[]"));
  keychain->failOperation(Op::remove, "broker-audit-v1", KeychainStatus::interactionNotAllowed, 1);
  const auto events = makeEvents(2);
  try {
    vault.saveVerifiedAudit(events);
    ADD_FAILURE() << "the failed deletion was not reported";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error.code(), KeychainStatus::interactionNotAllowed);
  }
  EXPECT_EQ(vault.loadVerifiedAudit(), events);
}

// A signing key that reads back altered or not at all gives migrationVerificationFailed. Between
// rounds the faults are cleared and the item removed, so the second round writes anew.
TEST_F(VaultAuditFaults, SigningKeyThatDoesNotReadBackIsRefused) {
  keychain->alterWrites(signingKey);
  expectVaultError([&] { vault.agentServerSigningKey(); }, VaultError::migrationVerificationFailed);
  keychain->clearFaults();
  keychain->removeItem(service, signingKey);
  keychain->loseWrites(signingKey);
  expectVaultError([&] { vault.agentServerSigningKey(); }, VaultError::migrationVerificationFailed);
}

// Six threads request the key at the same time, and every one must get the same key. A second key
// written by a racing thread would show up as a mismatch.
TEST_F(VaultAuditFaults, ConcurrentFirstCallsMakeOneSigningKey) {
  std::vector<Bytes> keys(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] { keys[i] = vault.agentServerSigningKey().raw(); });
  }
  for (auto& thread : threads) thread.join();
  for (const Bytes& key : keys) EXPECT_EQ(key, keys.front());
}

// A failed update of the agents list passes KeychainError on and leaves the snapshot unchanged.
// Under failAll, loads and saves of the audit log and agents also surface KeychainError.
TEST_F(VaultAuditFaults, FailedSavesLeaveStoredDataAndPassTheKeychainErrorOn) {
  AgentRecord agent;
  agent.id = UUID::random();
  agent.name = "agent";
  agent.publicKey = Bytes(32, 7);
  vault.saveAgents({agent});
  const auto before = keychain->snapshot();
  keychain->failOperation(Op::update, "broker-agents-v1", KeychainStatus::interactionNotAllowed, 1);
  EXPECT_THROW(vault.saveAgents({}), KeychainError);
  EXPECT_EQ(keychain->snapshot(), before);
  EXPECT_EQ(vault.loadAgents(), std::vector<AgentRecord>{agent});

  keychain->failAll(KeychainStatus::authFailed);
  EXPECT_THROW(vault.loadAudit(), KeychainError);
  EXPECT_THROW(vault.loadAgents(), KeychainError);
  EXPECT_THROW(vault.saveAudit(makeEvents(1)), KeychainError);
}

}  // namespace
