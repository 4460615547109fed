// The broker's rules over the in-memory store, which can fail on demand and lets
// a test act at an exact moment of an operation (store hooks).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Broker/BrokerTestKit.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/Unicode.h"
#include "VostrandCore/Keychain/KeychainError.h"

namespace vostrand {

// Reaches the pairing replay table, which cannot fill up through the public
// operations within its window (the attempt limit comes first).
class AgentBrokerTestProbe {
 public:
  // Takes the broker's own lock and replaces the whole pairing replay table with `count` filler
  // keys, all stamped at `at`, so they expire together once their window passes.
  static void fillPairReplay(AgentBroker& broker, std::size_t count, double at) {
    std::lock_guard guard(broker.lock_);
    broker.pairReplay_.clear();
    for (std::size_t i = 0; i < count; ++i) broker.pairReplay_["filler:" + std::to_string(i)] = at;
  }
  // Counts the request replay table (`replay_`), which is separate from the pairing table; it is
  // read under the broker lock.
  static std::size_t replayKeyCount(AgentBroker& broker) {
    std::lock_guard guard(broker.lock_);
    return broker.replay_.size();
  }
};

}  // namespace vostrand

namespace pelmora::brokertest {
namespace {

using namespace vostrand;
using Op = InMemoryBrokerStore::Operation;

// The expected value of each AuditEvent field. An empty optional expects the field to be absent;
// `decision` is compared with policyDecision and `mode` with approvalMode.
struct ExpectedEvent {
  std::optional<UUID> agentID;
  std::optional<UUID> accountID;
  std::optional<UUID> requestID;
  std::string action;
  std::string decision;
  std::optional<GrantMode> mode;
  std::string result;
  std::optional<std::vector<AuditAccount>> accounts;
};

// SCOPED_TRACE tags every mismatch with `where`, so a failure inside a loop or a long walk names
// its case.
void expectEvent(const AuditEvent& event, const ExpectedEvent& expected, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(event.agentID, expected.agentID);
  EXPECT_EQ(event.accountID, expected.accountID);
  EXPECT_EQ(event.requestID, expected.requestID);
  EXPECT_EQ(event.action, expected.action);
  EXPECT_EQ(event.policyDecision, expected.decision);
  EXPECT_EQ(event.approvalMode, expected.mode);
  EXPECT_EQ(event.result, expected.result);
  EXPECT_EQ(event.accounts, expected.accounts);
}

// The accounts list an audit event holds for a single account: its id and its display label.
std::vector<AuditAccount> named(const OTPAccount& account) { return {AuditAccount{account.id, account.label()}}; }

class AgentBrokerTest : public BrokerFixtureBase<InMemoryHarness> {
 protected:
  // Every test starts with a broker over an empty in-memory store.
  AgentBrokerTest() { makeBroker(); }

  InMemoryBrokerStore& store() { return harness.store; }
  std::size_t eventCount() { return broker->auditEvents().size(); }
  // The log is newest first, so the front is the event just written.
  AuditEvent newest() { return broker->auditEvents().front(); }

  // An agent paired and granted `mode` for a new account with agent access.
  std::pair<SigningAgent, OTPAccount> grantedAgent(GrantMode mode = GrantMode::auto_) {
    SigningAgent agent = pairAgent();
    OTPAccount account = addAccount("GitHub", "me@example.com");
    broker->setGrant(AgentGrant{mode, std::nullopt}, agent.id, account.id);
    return {agent, account};
  }

  std::string pairCode(const PairingRequest& request) {
    // Returns the broker error code, or an empty string if the pairing was accepted.
    return brokerCode([&] { broker->submitPairing(request); });
  }
};

// ---------------------------------------------------------------------------
// Construction and administration

TEST_F(AgentBrokerTest, ConstructionFailsWithTheStorageError) {
  // An agents item whose id is a number cannot be decoded, so construction throws rather than
  // starting with no agents.
  store().setStoredAgentsJSON("[{\"id\": 5}]");
  EXPECT_THROW(AgentBroker(store(), store(), clock), DecodingError);
  store().setStoredAgentsJSON("not json");
  EXPECT_THROW(AgentBroker(store(), store(), clock), DecodingError);
  // Drops the stored agents item, so only the audit failure below decides the next construction.
  store().setStoredAgentsJSON(std::nullopt);

  store().failNext(Op::loadAudit, std::make_exception_ptr(KeychainError::withStatus(KeychainStatus::authFailed)));
  EXPECT_THROW(AgentBroker(store(), store(), clock), KeychainError);
  // A construction that fails saves nothing, so the stored agents and log are left as they were.
  EXPECT_EQ(store().saveAgentsCount(), 0);
  EXPECT_EQ(store().saveAuditCount(), 0);
}

TEST_F(AgentBrokerTest, RegisteredAgentsKeepsTheLastGoodListWhenTheReloadFails) {
  const SigningAgent agent = pairAgent();
  // Every later agents load fails, yet the listing still shows the agent from the last successful
  // load.
  store().failAlways(Op::loadAgents);
  const auto agents = broker->registeredAgents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].id, agent.id);
}

TEST_F(AgentBrokerTest, AdministrationChecksAndSavesWithoutAuditEvents) {
  const SigningAgent agent = pairAgent();
  const OTPAccount open = addAccount("Open", "a");
  const OTPAccount closed = addAccount("Closed", "b", false);
  const std::size_t events = eventCount();
  const auto auto_ = AgentGrant{GrantMode::auto_, std::nullopt};
  const auto deny = AgentGrant{GrantMode::deny, std::nullopt};

  EXPECT_EQ(brokerCode([&] { broker->setGrant(auto_, agent.id, closed.id); }), "account_not_authorized");
  // Only grants other than deny need agent access on the account; a deny grant on a closed account
  // is accepted.
  EXPECT_EQ(brokerCode([&] { broker->setGrant(deny, agent.id, closed.id); }), "");
  EXPECT_EQ(brokerCode([&] { broker->setGrant(auto_, agent.id, UUID::random()); }), "account_unknown");
  // The agent is checked first.
  EXPECT_EQ(brokerCode([&] { broker->setGrant(auto_, UUID::random(), UUID::random()); }), "agent_unknown");
  EXPECT_EQ(brokerCode([&] { broker->setGrant(auto_, agent.id, open.id); }), "");
  EXPECT_EQ(broker->registeredAgents()[0].grants.at(open.id), auto_);

  int saves = store().saveAgentsCount();
  EXPECT_EQ(brokerCode([&] { broker->revoke(UUID::random()); }), "agent_unknown");
  EXPECT_EQ(brokerCode([&] { broker->setEnabled(false, UUID::random()); }), "agent_unknown");
  // Refused administration calls do not touch storage.
  EXPECT_EQ(store().saveAgentsCount(), saves);

  broker->setEnabled(false, agent.id);
  broker->setEnabled(false, agent.id);
  broker->clearGrants(UUID::random());
  // Each call saves once even when nothing changes: two identical pauses and clearing grants for
  // an unknown account give three saves.
  EXPECT_EQ(store().saveAgentsCount(), saves + 3);

  broker->clearGrants(open.id);
  // Reads the stored JSON directly rather than the broker's memory, so the test checks what was
  // persisted.
  const AgentRecord stored = AgentRecord::listFromJSON(nlohmann::json::parse(*store().storedAgentsJSON()))[0];
  EXPECT_FALSE(stored.enabled);
  EXPECT_EQ(stored.grants.size(), 1u);  // the deny grant of the closed account stays
  EXPECT_TRUE(stored.grants.contains(closed.id));

  broker->revoke(agent.id);
  EXPECT_TRUE(broker->registeredAgents().empty());
  // None of the administration above wrote an audit event.
  EXPECT_EQ(eventCount(), events);
}

TEST_F(AgentBrokerTest, FailedAgentsSaveLeavesTheStoredAgentAsItWas) {
  const SigningAgent agent = pairAgent();
  store().failNext(Op::saveAgents,
                   std::make_exception_ptr(KeychainError::withStatus(KeychainStatus::interactionNotAllowed)));
  EXPECT_THROW(broker->setEnabled(false, agent.id), KeychainError);
  // The failed save leaves the agent enabled as far as the broker reports.
  EXPECT_TRUE(broker->registeredAgents()[0].enabled);
}

// ---------------------------------------------------------------------------
// Audit append

TEST_F(AgentBrokerTest, AuditIsNewestFirstAndKeepsTheNewest500) {
  for (int i = 0; i < 501; ++i) {
    // At 2.5 s apart, at most about 24 events fall in any 60-second window, below the 30 that
    // trigger the limiter.
    clock.advance(2.5);  // stays under the denied-event limiter
    broker->recordMalformedAttempt("path-" + std::to_string(i));
  }
  const auto events = broker->auditEvents();
  // 501 events with a cap of 500: "path-0" is dropped, leaving path-500 as the newest and path-1
  // as the oldest.
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(events.front().action, "path-500");
  EXPECT_EQ(events.back().action, "path-1");
  const auto stored = store().storedAudit();
  ASSERT_EQ(stored.size(), 500u);
  // Storage keeps the oldest first, the reverse of auditEvents.
  EXPECT_EQ(stored.front(), events.back());
  EXPECT_EQ(stored.back(), events.front());

  // A second broker over the same storage reads the same log.
  AgentBroker again(store(), store(), clock);
  EXPECT_EQ(again.auditEvents(), events);
  EXPECT_NE(again.sessionID(), broker->sessionID());
}

TEST_F(AgentBrokerTest, DeniedEventLimiterHoldsBackOnlyDeniedEvents) {
  auto [agent, account] = grantedAgent();
  const std::size_t before = eventCount();
  for (int i = 0; i < 30; ++i) {
    // Thirty denied events 0.5 s apart fill the limiter within 15 seconds.
    broker->recordMalformedAttempt("http");
    clock.advance(0.5);
  }
  EXPECT_EQ(eventCount(), before + 30);

  // The 31st denied event is not written; its request still fails with its own error.
  SignedBrokerRequest unknown = SigningAgent().request(broker->sessionID(), nowStamp(), account.id);
  // The request is still refused with its own code; only its event is held back.
  EXPECT_EQ(brokerCode([&] { broker->otp(unknown, never); }), "agent_unknown");
  EXPECT_EQ(eventCount(), before + 30);

  // Allowed events are always written.
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "");
  EXPECT_EQ(newest().result, "issued");

  // 60 seconds after the first of the 30, denied events are written again.
  clock.set(start + 60);
  broker->recordMalformedAttempt("later");
  EXPECT_EQ(newest().action, "later");
}

TEST_F(AgentBrokerTest, FailedAuditSaves) {
  // A malformed-attempt record drops the failure and keeps the log as it was.
  store().failNext(Op::saveAudit);
  // The store fails after writing. The broker keeps its in-memory log unchanged and does not
  // throw, because this call is only a record.
  broker->recordMalformedAttempt("http");
  EXPECT_EQ(eventCount(), 0u);
  EXPECT_EQ(store().storedAudit().size(), 1u);  // the store had written it before failing

  // A pairing whose audit fails throws the storage error but stays pending.
  SigningAgent agent;
  store().failNext(Op::saveAudit);
  // A pairing whose audit fails still throws, yet stays in the pending table.
  EXPECT_THROW(broker->submitPairing(agent.pairing(nowStamp())), std::runtime_error);
  ASSERT_EQ(broker->pendingPairings().size(), 1u);
  const UUID pairingID = broker->pendingPairings()[0].id;
  EXPECT_EQ(broker->pairingStatus(pairingID), "pending");

  // An approval whose audit fails still registers the agent.
  store().failNext(Op::saveAudit);
  // The agents save comes before the audit, so the agent stays registered even though the call
  // throws.
  EXPECT_THROW(broker->decidePairing(pairingID, true), std::runtime_error);
  EXPECT_EQ(broker->registeredAgents().size(), 1u);

  // A code whose audit fails is not handed out.
  const OTPAccount account = addAccount("X", "y");
  broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, account.id);
  store().failNext(Op::saveAudit);
  // The code is only returned after its issued event is saved.
  EXPECT_THROW(broker->otp(codeRequest(agent, account.id), never), std::runtime_error);

  // Clearing the log that cannot be saved leaves it in place.
  const std::size_t events = eventCount();
  store().failNext(Op::saveAudit);
  EXPECT_THROW(broker->clearAudit(), std::runtime_error);
  EXPECT_EQ(eventCount(), events);
}

TEST_F(AgentBrokerTest, AuditActionIsCutToUserPerceivedCharacters) {
  broker->recordMalformedAttempt("/v1/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // The action is cut to 24 characters: "/v1/" plus 20 letters.
  EXPECT_EQ(newest().action, "/v1/aaaaaaaaaaaaaaaaaaaa");
  // 23 letters and one letter with a combining accent: 24 characters, 26 bytes.
  const std::string accented = std::string(23, 'a') + "e\xCC\x81" + "zzz";
  broker->recordMalformedAttempt(accented);
  // The cut counts the e and its combining accent as one character, keeping all 26 bytes and
  // dropping "zzz".
  EXPECT_EQ(newest().action, std::string(23, 'a') + "e\xCC\x81");
  // Bytes that are not UTF-8 never reach the stored JSON as such.
  broker->recordMalformedAttempt("/v1/\xFF\xFE");
  EXPECT_TRUE(Unicode::isValidUTF8(newest().action));
  // All three attempts reached storage, including the one with invalid bytes.
  EXPECT_EQ(store().storedAudit().size(), 3u);
}

// ---------------------------------------------------------------------------
// Pairing

TEST_F(AgentBrokerTest, PairingAttemptLimitCountsInvalidSubmissions) {
  for (int i = 0; i < 30; ++i) {
    SigningAgent agent;
    agent.name = "   ";
    // Invalid submissions count toward the limit just as valid ones do.
    EXPECT_EQ(pairCode(agent.pairing(nowStamp())), "bad_request");
    clock.advance(1);
  }
  const std::size_t events = eventCount();
  const SigningAgent valid;
  // The 31st attempt within the minute is refused before validation and writes no event.
  EXPECT_EQ(pairCode(valid.pairing(nowStamp())), "rate_limited");
  EXPECT_EQ(eventCount(), events);

  clock.set(start + 60);  // the oldest attempt is now 60 seconds old
  // The attempt at the start is now 60 s old and leaves the window, freeing exactly one slot; the
  // attempt made one second later still fills the next.
  EXPECT_EQ(pairCode(valid.pairing(nowStamp())), "");
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "rate_limited");
}

TEST_F(AgentBrokerTest, PairingValidationTable) {
  struct Case {
    std::string label;
    std::function<void(PairingRequest&)> change;
    // When true, the changed request is signed again so only the change is tested. Cases that
    // alter the key or signature keep the old signature on purpose.
    bool resign;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"valid", [](PairingRequest&) {}, true, ""},
      {"version 2", [](PairingRequest& r) { r.protocolVersion = 2; }, true, "version_unsupported"},
      {"name of 64", [](PairingRequest& r) { r.name = std::string(64, 'n'); }, true, ""},
      {"name of 65", [](PairingRequest& r) { r.name = std::string(65, 'n'); }, true, "bad_request"},
      {"64 emoji", [](PairingRequest& r) {
         r.name.clear();
         for (int i = 0; i < 64; ++i) r.name += "\xF0\x9F\xA4\x96";
       }, true, ""},
      {"blank name", [](PairingRequest& r) { r.name = " \t\n "; }, true, "bad_request"},
      {"line feed inside", [](PairingRequest& r) { r.name = "a\nb"; }, true, "bad_request"},
      {"tab inside", [](PairingRequest& r) { r.name = "a\tb"; }, true, "bad_request"},
      {"U+202E", [](PairingRequest& r) { r.name = "a\xE2\x80\xAE" "b"; }, true, "bad_request"},
      {"U+200B", [](PairingRequest& r) { r.name = "a\xE2\x80\x8B" "b"; }, true, "bad_request"},
      {"U+200E", [](PairingRequest& r) { r.name = "a\xE2\x80\x8E" "b"; }, true, "bad_request"},
      {"U+00A0", [](PairingRequest& r) { r.name = "a\xC2\xA0" "b"; }, true, ""},
      {"key of 31", [](PairingRequest& r) { r.publicKey.resize(31); }, false, "bad_request"},
      {"key of 33", [](PairingRequest& r) { r.publicKey.push_back(0); }, false, "bad_request"},
      {"nonce of 21", [](PairingRequest& r) { r.nonce = std::string(21, 'a'); }, true, "bad_request"},
      {"nonce of 22", [](PairingRequest& r) { r.nonce = std::string(22, 'a'); }, true, ""},
      {"nonce of 64", [](PairingRequest& r) { r.nonce = std::string(64, '_'); }, true, ""},
      {"nonce of 65", [](PairingRequest& r) { r.nonce = std::string(65, '-'); }, true, "bad_request"},
      {"empty nonce", [](PairingRequest& r) { r.nonce.clear(); }, true, "bad_request"},
      {"nonce with +", [](PairingRequest& r) { r.nonce = std::string(30, 'a') + "+"; }, true, "bad_request"},
      {"nonce with =", [](PairingRequest& r) { r.nonce = std::string(30, 'a') + "="; }, true, "bad_request"},
      {"nonce with /", [](PairingRequest& r) { r.nonce = std::string(30, 'a') + "/"; }, true, "bad_request"},
      {"nonce with é", [](PairingRequest& r) { r.nonce = std::string(30, 'a') + "\xC3\xA9"; }, true, "bad_request"},
      {"45 s behind", [](PairingRequest& r) { r.timestamp -= 45; }, true, ""},
      {"45 s ahead", [](PairingRequest& r) { r.timestamp += 45; }, true, ""},
      {"46 s behind", [](PairingRequest& r) { r.timestamp -= 46; }, true, "bad_request"},
      {"46 s ahead", [](PairingRequest& r) { r.timestamp += 46; }, true, "bad_request"},
      {"other name signed", [](PairingRequest& r) { r.name = "Someone else"; }, false, "signature_invalid"},
      {"no signature", [](PairingRequest& r) { r.signature.clear(); }, false, "signature_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    makeBroker();  // fresh pending table and attempt counter
    SigningAgent agent;
    PairingRequest request = agent.pairing(nowStamp());
    c.change(request);
    // Re-signs the canonical pairing form of the changed request, so the signature matches its new
    // fields.
    if (c.resign) request.signature = agent.key.sign(BrokerCanonical::pairing(request));
    const std::size_t before = eventCount();
    EXPECT_EQ(pairCode(request), c.expected);
    // Every submission writes exactly one "pair" event carrying the request's agent id, accepted
    // or not.
    ASSERT_EQ(eventCount(), before + 1);
    const AuditEvent event = newest();
    EXPECT_EQ(event.agentID, agent.id);
    EXPECT_EQ(event.action, "pair");
    if (c.expected.empty()) {
      EXPECT_EQ(event.result, "pending");
      EXPECT_EQ(broker->pendingPairings().size(), 1u);
    } else {
      EXPECT_EQ(event.result, c.expected);
      // A refused pairing records no request id; an accepted one records the pairing id (see
      // AuditVocabulary).
      EXPECT_EQ(event.requestID, std::nullopt);
      EXPECT_TRUE(broker->pendingPairings().empty());
    }
  }
}

TEST_F(AgentBrokerTest, ApprovalRegistersTheTrimmedNameWithoutGrants) {
  SigningAgent agent;
  // Spaces and a trailing no-break space around the name.
  agent.name = "  Claude\xC2\xA0  ";
  const UUID pairingID = broker->submitPairing(agent.pairing(nowStamp()));
  const std::vector<PendingPairing> pending = broker->pendingPairings();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].fingerprint(), publicKeyFingerprint(agent.publicKey()));
  // The pending entry keeps the name as submitted; trimming happens at approval.
  EXPECT_EQ(pending[0].request.name, agent.name);
  clock.advance(10);
  broker->decidePairing(pairingID, true);
  const auto agents = broker->registeredAgents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].id, agent.id);
  EXPECT_EQ(agents[0].name, "Claude");
  EXPECT_EQ(agents[0].publicKey, agent.publicKey());
  // createdAt is the moment of approval, ten seconds after submission, not the moment of
  // submission.
  EXPECT_EQ(agents[0].createdAt, Date{start + 10});
  EXPECT_TRUE(agents[0].enabled);
  EXPECT_TRUE(agents[0].grants.empty());
}

TEST_F(AgentBrokerTest, AtMostThreePendingUntilOneExpires) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "");
    clock.advance(10);
  }
  // Three pending pairings, made at start, +10 and +20, fill the table; a fourth is refused.
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "bad_request");

  // Half a second before the first pending pairing turns 120 s old.
  clock.set(start + 119.5);
  EXPECT_EQ(broker->pendingPairings().size(), 3u);
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "bad_request");  // expired ones count until removed

  clock.set(start + 120);
  // At exactly 120 s the first pairing is removed, leaving the other two in submission order.
  const auto pending = broker->pendingPairings();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].createdAt, Date{start + 10});
  EXPECT_EQ(pending[1].createdAt, Date{start + 20});
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "");
}

TEST_F(AgentBrokerTest, AgentIdOrKeyAlreadyPendingOrPaired) {
  const SigningAgent first;
  ASSERT_EQ(pairCode(first.pairing(nowStamp())), "");
  // The same request again: its agent is pending, which is checked before replay.
  SigningAgent sameID;
  sameID.id = first.id;
  // A second request for an agent id that is pending is refused.
  EXPECT_EQ(pairCode(sameID.pairing(nowStamp())), "bad_request");
  SigningAgent sameKey = first;
  sameKey.id = UUID::random();
  // The same public key under a new id is refused as well.
  EXPECT_EQ(pairCode(sameKey.pairing(nowStamp())), "bad_request");

  broker->decidePairing(broker->pendingPairings()[0].id, true);
  // After approval, the id and the key are both taken by a registered agent.
  EXPECT_EQ(pairCode(sameID.pairing(nowStamp())), "bad_request");
  EXPECT_EQ(pairCode(sameKey.pairing(nowStamp())), "bad_request");
}

TEST_F(AgentBrokerTest, RefusedPairingCannotBeReplayed) {
  const SigningAgent agent;
  const PairingRequest request = agent.pairing(nowStamp());
  const UUID pairingID = broker->submitPairing(request);
  // While the agent is pending, a resubmission is refused as bad_request.
  EXPECT_EQ(pairCode(request), "bad_request");
  broker->decidePairing(pairingID, false);
  clock.advance(30);
  // After the refusal the nonce is still in the replay table; 30 s is inside the ±45 s timestamp
  // window, so the replay check is what refuses it.
  EXPECT_EQ(pairCode(request), "replay_detected");
  // A new nonce from the same agent is a new request.
  EXPECT_EQ(pairCode(agent.pairing(nowStamp())), "");
}

TEST_F(AgentBrokerTest, PairingReplayTableHoldsAtMost1024Keys) {
  // 1023 keys leave room for exactly one more pairing.
  AgentBrokerTestProbe::fillPairReplay(*broker, 1023, start);
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "");
  AgentBrokerTestProbe::fillPairReplay(*broker, 1024, start);
  // A full table refuses with bad_request rather than replay_detected.
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "bad_request");
  // Keys leave the table after 120 seconds.
  clock.advance(120);
  // All filler keys were stamped at start, so at +120 they expire together.
  EXPECT_EQ(pairCode(SigningAgent().pairing(nowStamp())), "");
}

TEST_F(AgentBrokerTest, PairingStatusFollowsTheDecision) {
  EXPECT_EQ(broker->pairingStatus(UUID::random()), "unknown");
  const UUID approved = broker->submitPairing(SigningAgent().pairing(nowStamp()));
  const UUID refused = broker->submitPairing(SigningAgent().pairing(nowStamp()));
  const UUID expired = broker->submitPairing(SigningAgent().pairing(nowStamp()));
  EXPECT_EQ(broker->pairingStatus(approved), "pending");
  broker->decidePairing(approved, true);
  broker->decidePairing(refused, false);
  EXPECT_EQ(broker->pairingStatus(approved), "approved");
  EXPECT_EQ(broker->pairingStatus(refused), "user_denied");

  clock.advance(200);
  EXPECT_TRUE(broker->pendingPairings().empty());
  // The expired pairing was dropped without a decision, so the log still holds only its pending
  // event.
  EXPECT_EQ(broker->pairingStatus(expired), "pending");  // only its submission is on record

  // After a restart the status is answered from the stored log alone.
  AgentBroker restarted(store(), store(), clock);
  EXPECT_EQ(restarted.pairingStatus(approved), "approved");
  // The restarted broker holds no pending table, so deciding an old pairing is refused as expired.
  EXPECT_EQ(brokerCode([&] { restarted.decidePairing(expired, true); }), "request_expired");

  broker->clearAudit();
  // Status depends on the log alone: once it is cleared, even an approved pairing is unknown.
  EXPECT_EQ(broker->pairingStatus(approved), "unknown");
}

TEST_F(AgentBrokerTest, DecisionWithin120Seconds) {
  const UUID late = broker->submitPairing(SigningAgent().pairing(nowStamp()));
  clock.advance(1);
  const UUID inTime = broker->submitPairing(SigningAgent().pairing(nowStamp()));
  clock.set(start + 120);
  const std::size_t events = eventCount();
  // `late` is exactly 120 s old, so it is refused, writes no event and is removed.
  EXPECT_EQ(brokerCode([&] { broker->decidePairing(late, true); }), "request_expired");
  EXPECT_EQ(eventCount(), events);
  EXPECT_EQ(broker->pendingPairings().size(), 1u);  // the late one is gone
  EXPECT_EQ(brokerCode([&] { broker->decidePairing(late, true); }), "request_expired");
  // An id that was never pending gives the same code as one that expired.
  EXPECT_EQ(brokerCode([&] { broker->decidePairing(UUID::random(), false); }), "request_expired");

  // `inTime` was submitted one second later, so it is 119 s old.
  EXPECT_EQ(brokerCode([&] { broker->decidePairing(inTime, true); }), "");  // 119 seconds old
  EXPECT_EQ(broker->registeredAgents().size(), 1u);
}

TEST_F(AgentBrokerTest, FailedAgentSaveOnApprovalRegistersNothing) {
  const UUID pairingID = broker->submitPairing(SigningAgent().pairing(nowStamp()));
  const std::size_t events = eventCount();
  store().failNext(Op::saveAgents);
  // The agents save fails before any audit, so nothing is registered, the pending entry is still
  // consumed and no event is written.
  EXPECT_THROW(broker->decidePairing(pairingID, true), std::runtime_error);
  EXPECT_TRUE(broker->registeredAgents().empty());
  EXPECT_TRUE(broker->pendingPairings().empty());
  EXPECT_EQ(eventCount(), events);
}

// ---------------------------------------------------------------------------
// Authentication

TEST_F(AgentBrokerTest, TwentyRequestsPerAgentPerMinuteCodesIncluded) {
  auto [agent, account] = grantedAgent();
  // Ten listings at start, then ten codes at +10: twenty requests inside one minute.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "");
  clock.advance(10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "");
  const OTPAccount other = addAccount("Other", "x");
  broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, other.id);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, other.id), never); }), "");
  // The 21st request in the window is refused and still logged.
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "rate_limited");
  EXPECT_EQ(newest().result, "rate_limited");

  // Refused requests are not counted: once the first ten are 60 seconds old, ten more pass.
  clock.set(start + 60);
  // At +60 the ten listings from the start have aged out while the ten codes from +10 remain, so
  // exactly ten more pass before the limit returns; the refused request did not use a slot.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "");
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "rate_limited");
}

TEST_F(AgentBrokerTest, SixCodesPerAccountPerMinute) {
  auto [agent, account] = grantedAgent();
  const OTPAccount other = addAccount("Other", "x");
  broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, other.id);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "");
  // The seventh code for the same account within a minute is refused, while a second account has
  // its own count.
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "rate_limited");
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, other.id), never); }), "");
  clock.advance(60);
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "");
}

TEST_F(AgentBrokerTest, FiveBadSignaturesLockOutTheAgentForAMinute) {
  auto [agent, account] = grantedAgent();
  SigningAgent impostor = agent;
  impostor.key = Ed25519PrivateKey::generate();

  // A paused agent's bad signatures are not counted.
  broker->setEnabled(false, agent.id);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(impostor.request(broker->sessionID(), nowStamp(), {})); }),
              "agent_disabled");
  }
  broker->setEnabled(true, agent.id);
  // Had the paused failures counted, this valid request would already be locked out.
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "");

  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(impostor.request(broker->sessionID(), nowStamp(), {})); }),
              "signature_invalid");
    clock.advance(1);
  }
  // After five bad signatures even correctly signed requests are refused, until the first failure
  // is 60 s old.
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "rate_limited");
  clock.set(start + 60);
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "");
}

TEST_F(AgentBrokerTest, NonceAndRequestIdAreSingleUseFor120Seconds) {
  auto [agent, account] = grantedAgent();
  const SignedBrokerRequest first = codeRequest(agent, account.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(first, never); }), "");
  EXPECT_EQ(brokerCode([&] { broker->otp(first, never); }), "replay_detected");
  const SignedBrokerRequest sameNonce =
      agent.request(broker->sessionID(), nowStamp(), account.id, "", first.nonce, UUID::random());
  // The nonce alone is enough to detect a replay.
  EXPECT_EQ(brokerCode([&] { broker->otp(sameNonce, never); }), "replay_detected");
  const SignedBrokerRequest sameID =
      agent.request(broker->sessionID(), nowStamp(), account.id, "", freshNonce(), first.requestID);
  // The request id alone is enough as well.
  EXPECT_EQ(brokerCode([&] { broker->otp(sameID, never); }), "replay_detected");

  clock.advance(120);
  const SignedBrokerRequest reused =
      agent.request(broker->sessionID(), nowStamp(), account.id, "", first.nonce, first.requestID);
  // After 120 s both keys have expired and the identical pair is accepted again.
  EXPECT_EQ(brokerCode([&] { broker->otp(reused, never); }), "");
}

TEST_F(AgentBrokerTest, ReplayTableRefusesRequestsBeyond4094Keys) {
  // Requests refused by the agent limit still leave both keys behind.
  const SigningAgent agent = pairAgent();
  // Each request leaves its nonce and its request id in the table: 2047 requests give 4094 keys,
  // even though most were refused by the agent limit.
  for (int i = 0; i < 2047; ++i) brokerCode([&] { broker->visibleAccounts(listRequest(agent)); });
  EXPECT_EQ(AgentBrokerTestProbe::replayKeyCount(*broker), 4094u);
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "rate_limited");  // agent limit
  // Refused by the agent's rate limit, yet its two keys were still stored, bringing the table to
  // 4096.
  EXPECT_EQ(AgentBrokerTestProbe::replayKeyCount(*broker), 4096u);
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "rate_limited");  // table full
  // A full table refuses the request without storing its keys.
  EXPECT_EQ(AgentBrokerTestProbe::replayKeyCount(*broker), 4096u);

  clock.advance(120);
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(listRequest(agent)); }), "");
  // All the old keys have expired; only the new request's two remain.
  EXPECT_EQ(AgentBrokerTestProbe::replayKeyCount(*broker), 2u);
}

TEST_F(AgentBrokerTest, RequestFormChecks) {
  auto [agent, account] = grantedAgent();
  // A second broker has its own session, so requests signed for it do not belong to `broker`.
  AgentBroker other(store(), store(), clock);
  const UUID session = broker->sessionID();
  struct Case {
    std::string label;
    SignedBrokerRequest request;
    std::string expected;
  };
  auto changed = [&](std::function<void(SignedBrokerRequest&)> change, std::optional<UUID> accountID) {
    SignedBrokerRequest request = agent.request(session, nowStamp(), accountID);
    change(request);
    // Signs after the change, so each case tests only the field it changes.
    return agent.signed_(request);
  };
  const std::vector<Case> cases{
      {"version 2", changed([](auto& r) { r.protocolVersion = 2; }, account.id), "version_unsupported"},
      {"operation OTP", changed([](auto& r) { r.operation = "OTP"; }, account.id), "bad_request"},
      {"purpose of 160", changed([](auto& r) { r.purpose = std::string(160, 'p'); }, account.id), ""},
      {"purpose of 161", changed([](auto& r) { r.purpose = std::string(161, 'p'); }, account.id), "bad_request"},
      {"purpose with control", changed([](auto& r) { r.purpose = "deploy\x1b[2J"; }, account.id), "bad_request"},
      {"short nonce", changed([](auto& r) { r.nonce = "short"; }, account.id), "bad_request"},
      {"other session", agent.request(other.sessionID(), nowStamp(), account.id), "bad_request"},
      {"accounts with account id", changed([](auto& r) { r.operation = "accounts"; }, account.id), "bad_request"},
      {"otp without account id", changed([](auto& r) { r.operation = "otp"; }, std::nullopt), "bad_request"},
      {"45 s old", changed([](auto& r) { r.timestamp -= 45; }, account.id), ""},
      {"46 s old", changed([](auto& r) { r.timestamp -= 46; }, account.id), "request_expired"},
      {"46 s ahead", changed([](auto& r) { r.timestamp += 46; }, account.id), "request_expired"},
      {"unknown agent", SigningAgent().request(session, nowStamp(), account.id), "agent_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same request is checked through otp whatever operation it names.
    EXPECT_EQ(brokerCode([&] { broker->otp(c.request, never); }), c.expected);
    const AuditEvent event = newest();
    // Each refusal is logged with the request's own id and agent id, even when the agent is
    // unknown.
    EXPECT_EQ(event.requestID, c.request.requestID);
    EXPECT_EQ(event.agentID, c.request.agentID);
    EXPECT_EQ(event.result, c.expected.empty() ? "issued" : c.expected);
  }

  broker->setEnabled(false, agent.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "agent_disabled");
}

TEST_F(AgentBrokerTest, WrongOperationForTheCallIsRefusedWithoutAnEvent) {
  auto [agent, account] = grantedAgent();
  std::size_t events = eventCount();
  // Calling the method that does not match the request's operation is refused without writing an
  // event, unlike the refusals above.
  EXPECT_EQ(brokerCode([&] { broker->visibleAccounts(codeRequest(agent, account.id)); }), "bad_request");
  EXPECT_EQ(brokerCode([&] { broker->otp(listRequest(agent), never); }), "bad_request");
  EXPECT_EQ(eventCount(), events);
}

TEST_F(AgentBrokerTest, CodeNeedsAccessAndALiveGrant) {
  const SigningAgent agent = pairAgent();
  const OTPAccount denied = addAccount("A", "deny");
  const OTPAccount expired = addAccount("B", "expired");
  const OTPAccount missing = addAccount("C", "missing");
  const OTPAccount closed = addAccount("D", "closed");
  broker->setGrant(AgentGrant{GrantMode::deny, std::nullopt}, agent.id, denied.id);
  // The grant ends at the start time, which is already past.
  broker->setGrant(AgentGrant{GrantMode::auto_, Date{start}}, agent.id, expired.id);
  broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, closed.id);
  OTPAccount nowClosed = closed;
  nowClosed.agentAccess = false;
  harness.putAccount(nowClosed);

  for (const UUID& id : {denied.id, expired.id, missing.id, closed.id, UUID::random()}) {
    // A deny grant, an ended grant, no grant, access switched off and an unknown account all give
    // the same code; the event keeps the requested account id.
    EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, id), never); }), "account_not_authorized");
    EXPECT_EQ(newest().accountID, id);
  }
}

TEST_F(AgentBrokerTest, ListingShowsOnlyLiveGrantsInProviderOrder) {
  const SigningAgent agent = pairAgent();
  const SignedBrokerRequest empty = listRequest(agent);
  EXPECT_TRUE(broker->visibleAccounts(empty).empty());
  expectEvent(newest(),
              {agent.id, {}, empty.requestID, "accounts", "allowed", {}, "listed", std::vector<AuditAccount>{}},
              "empty list");

  // An account with an empty issuer is labelled with its name alone: "first" rather than ":
  // first".
  const OTPAccount first = addAccount("", "first");
  const OTPAccount hidden = addAccount("Hidden", "no grant");
  const OTPAccount second = addAccount("Second", "x");
  const OTPAccount denied = addAccount("Denied", "x");
  const OTPAccount closed = addAccount("Closed", "x");
  const OTPAccount ended = addAccount("Ended", "x");
  const auto auto_ = AgentGrant{GrantMode::auto_, std::nullopt};
  // This grant ends one second after the start and is still live; it is also set before `first`'s
  // grant.
  broker->setGrant(AgentGrant{GrantMode::confirm, Date{start + 1}}, agent.id, second.id);
  broker->setGrant(auto_, agent.id, first.id);
  broker->setGrant(AgentGrant{GrantMode::deny, std::nullopt}, agent.id, denied.id);
  broker->setGrant(auto_, agent.id, closed.id);
  broker->setGrant(AgentGrant{GrantMode::auto_, Date{start}}, agent.id, ended.id);
  OTPAccount nowClosed = closed;
  nowClosed.agentAccess = false;
  harness.putAccount(nowClosed);

  const SignedBrokerRequest request = listRequest(agent);
  const auto listed = broker->visibleAccounts(request);
  ASSERT_EQ(listed.size(), 2u);
  // The listing follows the provider's account order, not the order grants were set. Hidden,
  // denied, closed and ended accounts are left out.
  EXPECT_EQ(listed[0], (BrokerAccount{first.id, "", "first"}));
  EXPECT_EQ(listed[1], (BrokerAccount{second.id, "Second", "x"}));
  expectEvent(newest(),
              {agent.id, {}, request.requestID, "accounts", "allowed", {}, "listed",
               std::vector<AuditAccount>{{first.id, "first"}, {second.id, "Second: x"}}},
              "listed");
}

TEST_F(AgentBrokerTest, KeychainRefusalsMapToKeychainLocked) {
  auto [agent, account] = grantedAgent();
  struct Case {
    std::exception_ptr failure;
    std::string expected;
  };
  const Case cases[] = {
      {std::make_exception_ptr(KeychainError::withStatus(-25308)), "keychain_locked"},
      {std::make_exception_ptr(KeychainError::withStatus(-25293)), "keychain_locked"},
      {std::make_exception_ptr(KeychainError::withStatus(-25300)), "internal_error"},
      {std::make_exception_ptr(KeychainError::withStatus(KeychainStatus::serviceFailure)), "internal_error"},
      {std::make_exception_ptr(KeychainError::unreadable()), "internal_error"},
      {std::make_exception_ptr(DecodingError(DecodingError::dataCorrupted, "x")), "internal_error"},
      {std::make_exception_ptr(BrokerError(BrokerError::replayDetected)), "replay_detected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The failure hits the agents load done during authentication, so the request is logged as a
    // denied otp with no mode.
    store().failNext(Op::loadAgents, c.failure);
    const SignedBrokerRequest request = codeRequest(agent, account.id);
    EXPECT_EQ(brokerCode([&] { broker->otp(request, never); }), c.expected);
    expectEvent(newest(), {agent.id, account.id, request.requestID, "otp", "denied", {}, c.expected, {}},
                "authentication refusal");
  }
  // A failure of the account lookup during authentication is mapped the same way.
  store().failNext(Op::account, std::make_exception_ptr(KeychainError::withStatus(-25308)));
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), never); }), "keychain_locked");
}

TEST_F(AgentBrokerTest, StorageFailuresAfterAuthenticationPassThrough) {
  auto [agent, account] = grantedAgent();
  store().failNext(Op::accounts, std::make_exception_ptr(KeychainError::withStatus(-25308)));
  // Once authentication has passed, the storage error reaches the caller as thrown instead of as a
  // broker code.
  EXPECT_THROW(broker->visibleAccounts(listRequest(agent)), KeychainError);

  // The second load of the agents list is the one after authentication.
  int loads = 0;
  store().setHook(Op::loadAgents, [&] {
    if (++loads == 2) store().failNext(Op::loadAgents, std::make_exception_ptr(KeychainError::unreadable()));
  });
  const std::size_t events = eventCount();
  EXPECT_THROW(broker->otp(codeRequest(agent, account.id), never), KeychainError);
  // A failure after authentication writes no event.
  EXPECT_EQ(eventCount(), events);
}

TEST_F(AgentBrokerTest, CodeValuesFollowThePeriod) {
  auto [agent, account] = grantedAgent();
  // Half a second past 1'000'000'015, which lies 4.5 s before the 30-second boundary at
  // 1'000'000'020.
  clock.set(1'000'000'015.5);
  SignedBrokerRequest request = codeRequest(agent, account.id);
  const BrokerOTP answer = broker->otp(request, never);
  EXPECT_EQ(answer.accountID, account.id);
  EXPECT_EQ(answer.requestID, request.requestID);
  EXPECT_EQ(answer.expiresAt, Date{1'000'000'020});
  // 4.5 s remain and the answer reports 5.
  EXPECT_EQ(answer.secondsRemaining, 5);
  EXPECT_EQ(answer.otp, TOTP::code(account, Date{1'000'000'015.5}));
  EXPECT_EQ(answer.toJSON().at("expires_at"), "2001-09-09T01:47:00Z");

  clock.set(1'000'000'020);
  const BrokerOTP boundary = broker->otp(codeRequest(agent, account.id), never);
  // At a boundary the code belongs to the new step, which has a full 30 seconds left and ends at
  // 1'000'000'050.
  EXPECT_EQ(boundary.secondsRemaining, 30);
  EXPECT_EQ(boundary.expiresAt, Date{1'000'000'050});
}

// ---------------------------------------------------------------------------
// Confirm mode

TEST_F(AgentBrokerTest, ConfirmAsksWithTheAgentAndTheAccount) {
  auto [agent, account] = grantedAgent(GrantMode::confirm);
  int asked = 0;
  auto answer = [&](bool allow) {
    // Checks that the broker asks about the requesting agent and the current account record.
    return [&asked, &agent = agent, &account = account, allow](const AgentRecord& a, const OTPAccount& o) {
      ++asked;
      EXPECT_EQ(a.id, agent.id);
      EXPECT_EQ(o, account);
      return allow;
    };
  };
  const SignedBrokerRequest refused = codeRequest(agent, account.id, "deploy to staging");
  EXPECT_EQ(brokerCode([&] { broker->otp(refused, answer(false)); }), "approval_denied");
  // The user's refusal is logged with confirm mode and names the account that was asked about.
  expectEvent(newest(),
              {agent.id, account.id, refused.requestID, "otp", "denied", GrantMode::confirm, "user_denied",
               named(account)},
              "user refused");
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), answer(true)); }), "");
  EXPECT_EQ(newest().approvalMode, GrantMode::confirm);
  EXPECT_EQ(newest().result, "issued");
  EXPECT_EQ(asked, 2);

  // Nobody to ask is a refusal, never a code.
  const SignedBrokerRequest unasked = codeRequest(agent, account.id);
  // An empty Approval is treated as a refusal.
  EXPECT_EQ(brokerCode([&] { broker->otp(unasked, AgentBroker::Approval{}); }), "approval_denied");
  expectEvent(newest(),
              {agent.id, account.id, unasked.requestID, "otp", "denied", GrantMode::confirm, "user_denied",
               named(account)},
              "no approver");

  // An auto grant never asks.
  broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, account.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(codeRequest(agent, account.id), answer(false)); }), "");
  // The auto grant returned a code without calling the approver, so the count stays at 2.
  EXPECT_EQ(asked, 2);
}

TEST_F(AgentBrokerTest, ConfirmRechecksEverythingAfterTheAnswer) {
  auto [agent, account] = grantedAgent(GrantMode::confirm);
  struct Case {
    std::string label;
    std::function<void()> meanwhile;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"answered after 50 s", [&] { clock.advance(50); }, "request_expired"},
      {"answered after 45 s", [&] { clock.advance(45); }, ""},
      {"agent paused", [&] { broker->setEnabled(false, agent.id); }, "account_not_authorized"},
      {"grant now auto", [&] { broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, account.id); },
       "account_not_authorized"},
      {"grant now deny", [&] { broker->setGrant(AgentGrant{GrantMode::deny, std::nullopt}, agent.id, account.id); },
       "account_not_authorized"},
      {"grant ended", [&] {
         // The grant ends one second from now and the clock then moves one second, so it has ended
         // by the recheck.
         broker->setGrant(AgentGrant{GrantMode::confirm, clock.now().adding(1)}, agent.id, account.id);
         clock.advance(1);
       }, "account_not_authorized"},
      {"grant removed", [&] { broker->clearGrants(account.id); }, "account_not_authorized"},
      {"access switched off", [&] {
         OTPAccount closed = account;
         closed.agentAccess = false;
         harness.putAccount(closed);
       }, "account_not_authorized"},
      {"account deleted", [&] { harness.removeAccount(account.id); }, "account_not_authorized"},
      {"agent revoked", [&] { broker->revoke(agent.id); }, "account_not_authorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Restores the account for each case, since the cases switch access off or delete it.
    harness.putAccount(account);
    if (broker->registeredAgents().empty()) {
      store().setStoredAgentsJSON(std::nullopt);
      // After the revoke case the agent is paired again under its old id before the next case.
      const UUID pairingID = broker->submitPairing(agent.pairing(nowStamp()));
      broker->decidePairing(pairingID, true);
    }
    broker->setEnabled(true, agent.id);
    broker->setGrant(AgentGrant{GrantMode::confirm, std::nullopt}, agent.id, account.id);
    clock.advance(61);  // fresh rate windows

    const SignedBrokerRequest request = codeRequest(agent, account.id);
    const std::string code = brokerCode([&] {
      broker->otp(request, [&](const AgentRecord&, const OTPAccount&) {
        c.meanwhile();
        return true;
      });
    });
    EXPECT_EQ(code, c.expected);
    const AuditEvent event = newest();
    EXPECT_EQ(event.requestID, request.requestID);
    EXPECT_EQ(event.approvalMode, GrantMode::confirm);
    // Refusals caused by a change name no accounts; the expiry refusal still names the account.
    if (c.expected == "account_not_authorized") {
      expectEvent(event,
                  {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::confirm,
                   "account_not_authorized", {}},
                  c.label);
    } else if (c.expected == "request_expired") {
      expectEvent(event,
                  {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::confirm, "request_expired",
                   named(account)},
                  c.label);
    }
  }
}

TEST_F(AgentBrokerTest, ApprovalIsAskedOutsideTheLock) {
  auto [agent, account] = grantedAgent(GrantMode::confirm);
  bool otherThreadServed = false;
  const BrokerOTP answer = broker->otp(codeRequest(agent, account.id), [&](const AgentRecord&, const OTPAccount&) {
    // While the user decides, the application keeps using the broker on its own thread.
    auto other = std::async(std::launch::async, [&] {
      broker->registeredAgents();
      broker->auditEvents();
      broker->pendingPairings();
    });
    otherThreadServed = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Aborting turns a hang into a visible crash if the broker holds its lock while asking.
    if (!otherThreadServed) std::abort();  // a deadlock: the broker held its lock while asking
    return true;
  });
  EXPECT_TRUE(otherThreadServed);
  EXPECT_EQ(answer.accountID, account.id);
}

TEST_F(AgentBrokerTest, AccountGoneOrUnreadableBeforeApproval) {
  auto [agent, account] = grantedAgent(GrantMode::confirm);
  // Authentication reads the account once; the next read is the one before approval.
  auto onSecondRead = [&](std::function<void()> action) {
    // The count lives in a shared pointer, so the copy of the hook kept by the store and this test
    // see the same reads.
    auto reads = std::make_shared<int>(0);
    store().setHook(Op::account, [reads, action] {
      if (++*reads == 2) action();
    });
  };
  bool asked = false;
  auto ask = [&](const AgentRecord&, const OTPAccount&) { return asked = true; };

  // The account disappears before approval, so the request is refused as account_unknown and names
  // no account.
  onSecondRead([&] { store().removeAccount(account.id); });
  SignedBrokerRequest request = codeRequest(agent, account.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(request, ask); }), "account_unknown");
  expectEvent(newest(),
              {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::confirm, "account_unknown", {}},
              "account gone");

  harness.putAccount(account);
  onSecondRead([&] {
    store().failNext(Op::account, std::make_exception_ptr(KeychainError::withStatus(-25308)));
  });
  request = codeRequest(agent, account.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(request, ask); }), "keychain_locked");
  // The decision audit could read the account again, so it names it.
  expectEvent(newest(),
              {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::confirm, "keychain_locked",
               named(account)},
              "keychain locked");

  // Two failing reads: the one before approval and the one the decision audit makes, so the event
  // names no account.
  onSecondRead([&] { store().failNext(Op::account, InMemoryBrokerStore::simulatedFailure(), 2); });
  request = codeRequest(agent, account.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(request, ask); }), "internal_error");
  EXPECT_EQ(newest().accounts, std::nullopt);
  // None of the three requests reached the approver.
  EXPECT_FALSE(asked);
}

TEST_F(AgentBrokerTest, AgentGoneBeforeAskingIsARefusal) {
  auto [agent, account] = grantedAgent(GrantMode::confirm);
  auto reads = std::make_shared<int>(0);
  store().setHook(Op::account, [&, reads] {
    // Revokes the agent on the second account read, before the broker asks anyone.
    if (++*reads == 2) broker->revoke(agent.id);
  });
  bool asked = false;
  const SignedBrokerRequest request = codeRequest(agent, account.id);
  EXPECT_EQ(brokerCode([&] { broker->otp(request, [&](auto&, auto&) { return asked = true; }); }),
            "approval_denied");
  // The approver was never called, yet the refusal is logged as user_denied with the account
  // named.
  EXPECT_FALSE(asked);
  expectEvent(newest(),
              {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::confirm, "user_denied",
               named(account)},
              "agent gone");
}

// ---------------------------------------------------------------------------
// Every row of the audit vocabulary, in one walk.

TEST_F(AgentBrokerTest, AuditVocabulary) {
  const auto confirm = AgentGrant{GrantMode::confirm, std::nullopt};
  const auto auto_ = AgentGrant{GrantMode::auto_, std::nullopt};

  // submitPairing accepted, decidePairing approved.
  const SigningAgent agent;
  const UUID pairingID = broker->submitPairing(agent.pairing(nowStamp()));
  // An accepted pairing's event carries the pairing id as its request id.
  expectEvent(newest(), {agent.id, {}, pairingID, "pair", "pending", {}, "pending", {}}, "pairing accepted");
  broker->decidePairing(pairingID, true);
  expectEvent(newest(), {agent.id, {}, pairingID, "pair", "approved", {}, "approved", {}}, "pairing approved");

  // decidePairing refused by the user.
  const SigningAgent refusedAgent;
  const UUID refusedID = broker->submitPairing(refusedAgent.pairing(nowStamp()));
  broker->decidePairing(refusedID, false);
  expectEvent(newest(), {refusedAgent.id, {}, refusedID, "pair", "denied", {}, "user_denied", {}},
              "pairing refused by the user");

  // submitPairing refused, each result.
  {
    const SigningAgent other;
    PairingRequest version = other.pairing(nowStamp());
    version.protocolVersion = 3;
    PairingRequest badName = other.pairing(nowStamp());
    badName.name = "";
    PairingRequest forged = other.pairing(nowStamp());
    // Flips one bit of the signature, so only the signature check fails.
    forged.signature[0] ^= 1;
    const PairingRequest replayed = refusedAgent.pairing(nowStamp(), "replayed-nonce-0000000000");
    // Submits and refuses a pairing with a fixed nonce, so the same request sent again in the loop
    // hits the replay table.
    broker->decidePairing(broker->submitPairing(replayed), false);
    for (const auto& [request, result] : std::vector<std::pair<PairingRequest, std::string>>{
             {version, "version_unsupported"}, {badName, "bad_request"}, {replayed, "replay_detected"},
             {forged, "signature_invalid"}}) {
      EXPECT_EQ(pairCode(request), result);
      // Refused pairings carry no request id.
      expectEvent(newest(), {request.agentID, {}, {}, "pair", "denied", {}, result, {}}, "pairing " + result);
    }
  }

  const OTPAccount account = addAccount("GitHub", "me@example.com");
  const OTPAccount confirmed = addAccount("Bank", "me");
  broker->setGrant(auto_, agent.id, account.id);
  broker->setGrant(confirm, agent.id, confirmed.id);

  // Authentication refusal: the request's operation as action, cut to 24 characters.
  {
    SignedBrokerRequest request = agent.request(broker->sessionID(), nowStamp(), account.id);
    request.operation = "otp-with-a-very-long-operation-name";
    // Re-signed after the change, so the refusal comes from the operation name, not the signature.
    request = agent.signed_(request);
    EXPECT_EQ(brokerCode([&] { broker->otp(request, never); }), "bad_request");
    // The action is the operation cut to 24 characters, and an authentication refusal has no mode.
    expectEvent(newest(),
                {agent.id, account.id, request.requestID, "otp-with-a-very-long-ope", "denied", {}, "bad_request", {}},
                "authentication refusal");
  }

  // visibleAccounts: list given.
  {
    const SignedBrokerRequest request = listRequest(agent);
    broker->visibleAccounts(request);
    expectEvent(newest(),
                {agent.id, {}, request.requestID, "accounts", "allowed", {}, "listed",
                 std::vector<AuditAccount>{named(account)[0], named(confirmed)[0]}},
                "listed");
  }

  // otp: account not readable before approval.
  {
    auto reads = std::make_shared<int>(0);
    store().setHook(Op::account, [&, reads] {
      // From the second read on, the next two account reads fail, so the account cannot be read
      // before approval.
      if (++*reads == 2) store().failNext(Op::account, InMemoryBrokerStore::simulatedFailure(), 2);
    });
    const SignedBrokerRequest request = codeRequest(agent, account.id);
    EXPECT_EQ(brokerCode([&] { broker->otp(request, never); }), "internal_error");
    expectEvent(newest(),
                {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::auto_, "internal_error", {}},
                "account not readable");
    // Removes the hook so later account reads are not counted.
    store().setHook(Op::account, nullptr);
  }

  // otp: user refused.
  {
    const SignedBrokerRequest request = codeRequest(agent, confirmed.id);
    // The fixture's `never` approver refuses.
    EXPECT_EQ(brokerCode([&] { broker->otp(request, never); }), "approval_denied");
    expectEvent(newest(),
                {agent.id, confirmed.id, request.requestID, "otp", "denied", GrantMode::confirm, "user_denied",
                 named(confirmed)},
                "user refused");
  }

  // otp: time no longer valid after approval.
  {
    const SignedBrokerRequest request = codeRequest(agent, confirmed.id);
    EXPECT_EQ(brokerCode([&] {
                broker->otp(request, [&](auto&, auto&) {
                  // The clock moves past the 45-second window while the user decides.
                  clock.advance(46);
                  return true;
                });
              }),
              "request_expired");
    expectEvent(newest(),
                {agent.id, confirmed.id, request.requestID, "otp", "denied", GrantMode::confirm, "request_expired",
                 named(confirmed)},
                "expired after approval");
  }

  // otp: agent, grant or account changed.
  {
    const SignedBrokerRequest request = codeRequest(agent, confirmed.id);
    EXPECT_EQ(brokerCode([&] {
                broker->otp(request, [&](auto&, auto&) {
                  // The grant turns to deny during approval.
                  broker->setGrant(AgentGrant{GrantMode::deny, std::nullopt}, agent.id, confirmed.id);
                  return true;
                });
              }),
              "account_not_authorized");
    expectEvent(newest(),
                {agent.id, confirmed.id, request.requestID, "otp", "denied", GrantMode::confirm,
                 "account_not_authorized", {}},
                "grant changed");
  }

  // otp: code issued.
  {
    const SignedBrokerRequest request = codeRequest(agent, account.id);
    broker->otp(request, never);
    expectEvent(newest(),
                {agent.id, account.id, request.requestID, "otp", "allowed", GrantMode::auto_, "issued",
                 named(account)},
                "issued");
  }

  // recordMalformedAttempt.
  broker->recordMalformedAttempt("http");
  // A malformed attempt has no agent, account or request id; the given text is its action.
  expectEvent(newest(), {{}, {}, {}, "http", "denied", {}, "bad_request", {}}, "malformed");

  // otp: code not computable (a clock before 1970 has no time step).
  {
    // The request is stamped with the same clock, so only the code computation fails.
    clock.set(-1000);
    const SignedBrokerRequest request = codeRequest(agent, account.id);
    EXPECT_EQ(brokerCode([&] { broker->otp(request, never); }), "totp_unavailable");
    expectEvent(newest(),
                {agent.id, account.id, request.requestID, "otp", "denied", GrantMode::auto_, "totp_unavailable", {}},
                "not computable");
  }

  // Memory and storage hold the same events.
  const auto events = broker->auditEvents();
  const auto stored = store().storedAudit();
  // Storage holds the same events oldest first.
  EXPECT_EQ(std::vector<AuditEvent>(stored.rbegin(), stored.rend()), events);
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(AgentBrokerTest, ConcurrentRequestsAndAdministration) {
  constexpr int workers = 6;
  const OTPAccount automatic = addAccount("Auto", "a");
  const OTPAccount confirmed = addAccount("Confirm", "c");
  const OTPAccount toggled = addAccount("Toggle", "t");
  std::vector<SigningAgent> agents;
  for (int i = 0; i < workers; ++i) {
    agents.push_back(pairAgent("agent " + std::to_string(i)));
    broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agents.back().id, automatic.id);
    broker->setGrant(AgentGrant{GrantMode::confirm, std::nullopt}, agents.back().id, confirmed.id);
    broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agents.back().id, toggled.id);
    clock.advance(3);  // pairing attempts stay under their limit
  }

  std::atomic<bool> stop{false};
  std::atomic<int> issued{0};
  std::atomic<int> listed{0};
  std::mutex problemsMutex;
  std::vector<std::string> problems;
  auto problem = [&](std::string text) {
    std::lock_guard guard(problemsMutex);
    problems.push_back(std::move(text));
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const SigningAgent& agent = agents[static_cast<std::size_t>(w)];
      for (int i = 0; !stop.load(); ++i) {
        // Targets cycle through the auto account, the confirm account and the account whose grant
        // the main thread toggles.
        const OTPAccount& target = i % 3 == 0 ? automatic : i % 3 == 1 ? confirmed : toggled;
        try {
          if (i % 4 == 3) {
            for (const BrokerAccount& a : broker->visibleAccounts(listRequest(agent))) {
              if (a.id != automatic.id && a.id != confirmed.id && a.id != toggled.id) problem("listed a stranger");
            }
            ++listed;
          } else {
            const SignedBrokerRequest request = codeRequest(agent, target.id);
            const BrokerOTP answer = broker->otp(request, [&, i](const AgentRecord& a, const OTPAccount& o) {
              // Only this agent should be asked, and only about the accounts that can be in
              // confirm mode: the confirm account, or the toggled one while its grant is confirm.
              if (a.id != agent.id || (o.id != confirmed.id && o.id != toggled.id)) {
                problem("asked about the wrong agent or account");
              }
              // Reads the log from inside the approver; approves on even iterations and refuses on
              // odd ones.
              broker->auditEvents();
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              return i % 2 == 0;
            });
            // A six-digit code with 1 to 30 seconds left, tied to its own request and account.
            if (answer.requestID != request.requestID || answer.accountID != target.id || answer.otp.size() != 6 ||
                answer.secondsRemaining < 1 || answer.secondsRemaining > 30) {
              problem("inconsistent answer");
            }
            ++issued;
          }
        } catch (const BrokerError&) {
          // Refusals are expected while the main thread changes the rules.
        } catch (const std::exception& error) {
          problem(std::string("unexpected failure: ") + error.what());
        }
      }
    });
  }

  // The main thread plays the user: grants, pauses, revocations and a listing every step.
  SigningAgent victim = agents.back();
  bool victimPaired = true;
  for (int step = 0; step < 150; ++step) {
    const SigningAgent& agent = agents[static_cast<std::size_t>(step % (workers - 1))];
    const GrantMode mode = step % 2 == 0 ? GrantMode::confirm : GrantMode::auto_;
    broker->setGrant(AgentGrant{mode, std::nullopt}, agent.id, toggled.id);
    broker->setEnabled(step % 3 != 0, agent.id);
    auto current = broker->registeredAgents();
    const AgentRecord* seen = nullptr;
    for (const AgentRecord& a : current) {
      if (a.id == agent.id) seen = &a;
    }
    // A change made on this thread must show at once in registeredAgents.
    if (seen == nullptr || seen->grants.at(toggled.id).mode != mode || seen->enabled != (step % 3 != 0)) {
      problem("the agents list does not show the change just made");
    }
    // At steps 10, 35, 60, 85, 110 and 135 the victim is revoked and re-paired in turn, with an
    // auto grant only on the automatic account.
    if (step % 25 == 10) {
      if (victimPaired) {
        broker->revoke(victim.id);
      } else {
        broker->decidePairing(broker->submitPairing(victim.pairing(nowStamp())), true);
        broker->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, victim.id, automatic.id);
      }
      victimPaired = !victimPaired;
    }
    broker->pendingPairings();
    clock.advance(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_GT(issued.load() + listed.load(), 0);

  // The log in memory and in storage agree, in order, with unique ids and no
  // timestamps out of order.
  const auto events = broker->auditEvents();
  const auto stored = store().storedAudit();
  // The log stays capped at 500 events however many were written.
  ASSERT_LE(events.size(), 500u);
  EXPECT_EQ(std::vector<AuditEvent>(stored.rbegin(), stored.rend()), events);
  std::set<UUID> ids;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Event ids are unique, and timestamps never rise from newest to oldest.
    EXPECT_TRUE(ids.insert(events[i].id).second);
    if (i > 0) {
      EXPECT_LE(events[i].timestamp, events[i - 1].timestamp);
    }
    if (events[i].result == "issued") {
      // An issued code always carries its grant mode and exactly one account.
      EXPECT_TRUE(events[i].approvalMode == GrantMode::auto_ || events[i].approvalMode == GrantMode::confirm);
      ASSERT_TRUE(events[i].accounts.has_value());
      EXPECT_EQ(events[i].accounts->size(), 1u);
    }
  }
  // The agents list in memory matches the stored JSON.
  EXPECT_EQ(broker->registeredAgents(), AgentRecord::listFromJSON(nlohmann::json::parse(*store().storedAgentsJSON())));
}

}  // namespace
}  // namespace pelmora::brokertest
