// The broker's main flows over each storage it runs on: the in-memory store and
// the real vault in the test session's Secret Service (sealed audit log, agents
// item, accounts with their seeds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Broker/BrokerTestKit.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::brokertest {
namespace {

using namespace vostrand;

// Runs the broker over a real Vault in the session's Secret Service. The one Vault object serves
// as both account provider and persistence, so account edits made by a test and the broker's
// agents and audit log land in the same store.
class VaultHarness final : public BrokerStoreHarness {
 public:
  static constexpr const char* name = "Vault";
  // The service name is built once and kept in `service`, so the vault and the destructor's
  // cleanup both use the same item set.
  VaultHarness() : service(pelmora::testing::uniqueTestService()), vault(KeychainStore(service, false)) {}
  ~VaultHarness() override {
    // Without a session bus, SetUp skips the vault variant before anything is written, so there
    // are no items to remove.
    if (pelmora::testing::sessionBusAvailable()) pelmora::testing::removeSecretServiceItems(service);
  }

  BrokerAccountProvider& provider() override { return vault; }
  BrokerPersistence& persistence() override { return vault; }
  // Works as an upsert: if the vault already holds the id the account is updated, otherwise it is
  // added. Tests use it both to create accounts and to change one while a request is running, for
  // example to switch agentAccess off.
  void putAccount(const OTPAccount& account) override {
    if (vault.account(account.id)) {
      vault.update(account);
    } else {
      vault.add(account);
    }
  }
  void removeAccount(const UUID& id) override { vault.deleteAccount(id); }

  // Declared before `vault`, so it is initialized first; the vault's constructor reads it.
  const std::string service;
  Vault vault;
};

template <typename Harness>
class BrokerFlowTest : public BrokerFixtureBase<Harness> {
 protected:
  // The skip comes before makeBroker, so no broker is built over a store the session cannot reach.
  void SetUp() override {
    if constexpr (std::is_same_v<Harness, VaultHarness>) {
      if (!pelmora::testing::sessionBusAvailable()) GTEST_SKIP() << pelmora::testing::sessionBusSkipMessage;
    }
    this->makeBroker();
  }
};

struct HarnessNames {
  // Reads the static `name` of each harness type, so typed test names show the storage rather than
  // an index.
  template <typename T>
  static std::string GetName(int) {
    return T::name;
  }
};

using Harnesses = ::testing::Types<InMemoryHarness, VaultHarness>;
TYPED_TEST_SUITE(BrokerFlowTest, Harnesses, HarnessNames);

TYPED_TEST(BrokerFlowTest, PairGrantListAndIssueSurviveARestart) {
  AgentBroker& broker = *this->broker;
  const OTPAccount github = this->addAccount("GitHub", "me@example.com");
  const OTPAccount closed = this->addAccount("Bank", "me", false);

  SigningAgent agent;
  // The padded name comes back as "Claude" after the restart below, so approval stores it trimmed.
  agent.name = " Claude ";
  const UUID pairingID = broker.submitPairing(agent.pairing(this->nowStamp()));
  EXPECT_EQ(broker.pairingStatus(pairingID), "pending");
  broker.decidePairing(pairingID, true);
  EXPECT_EQ(broker.pairingStatus(pairingID), "approved");

  // A freshly approved agent has no grants, so the listing is empty and any code request is
  // refused.
  EXPECT_TRUE(broker.visibleAccounts(this->listRequest(agent)).empty());
  EXPECT_EQ(brokerCode([&] { broker.otp(this->codeRequest(agent, github.id), this->never); }),
            "account_not_authorized");

  broker.setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent.id, github.id);
  // A deny grant is accepted even for the account without agent access, and deny grants never show
  // in listings.
  broker.setGrant(AgentGrant{GrantMode::deny, std::nullopt}, agent.id, closed.id);
  const auto listed = broker.visibleAccounts(this->listRequest(agent));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (BrokerAccount{github.id, "GitHub", "me@example.com"}));

  this->clock.advance(7);
  const BrokerOTP answer = broker.otp(this->codeRequest(agent, github.id), this->never);
  // The expected code is computed with TOTP::code at the same clock moment the broker reads, seven
  // seconds after pairing.
  EXPECT_EQ(answer.otp, TOTP::code(github, this->clock.now()));

  const auto events = broker.auditEvents();
  // setGrant writes no events, so the six are, newest first: issued, listed, the refused code, the
  // earlier empty listing, the approval, and the pending submission.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].result, "issued");
  EXPECT_EQ(events[0].accounts, (std::vector<AuditAccount>{{github.id, "GitHub: me@example.com"}}));
  EXPECT_EQ(events[1].result, "listed");
  EXPECT_EQ(events[2].result, "account_not_authorized");
  EXPECT_EQ(events[5].result, "pending");

  // Another start over the same storage: a new session, the same agents and log.
  AgentBroker restarted(this->harness.provider(), this->harness.persistence(), this->clock);
  // Each broker instance starts its own session, even over the same storage.
  EXPECT_NE(restarted.sessionID(), broker.sessionID());
  EXPECT_EQ(restarted.auditEvents(), events);
  const auto agents = restarted.registeredAgents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].name, "Claude");
  EXPECT_EQ(agents[0].grants.size(), 2u);
  // The status is answered from the persisted log, because the new broker never saw this pairing
  // itself.
  EXPECT_EQ(restarted.pairingStatus(pairingID), "approved");

  // Requests signed for the old session are refused by the new one.
  EXPECT_EQ(brokerCode([&] { restarted.otp(this->codeRequest(agent, github.id), this->never); }), "bad_request");
  // The same agent signing for the restarted session gets a code, so the agent record and its
  // grant survived and only the session changed; an empty code means success.
  EXPECT_EQ(brokerCode([&] {
              restarted.otp(agent.request(restarted.sessionID(), this->nowStamp(), github.id), this->never);
            }),
            "");
}

TYPED_TEST(BrokerFlowTest, AdministrationIsStored) {
  AgentBroker& broker = *this->broker;
  const SigningAgent kept = this->pairAgent("kept");
  const SigningAgent gone = this->pairAgent("gone");
  const OTPAccount account = this->addAccount("GitHub", "me");
  const OTPAccount closed = this->addAccount("Closed", "me", false);
  const std::size_t events = broker.auditEvents().size();

  // A confirm grant ending one hour after the start; the restart below must read back both its
  // mode and its end date.
  broker.setGrant(AgentGrant{GrantMode::confirm, Date{this->start + 3600}}, kept.id, account.id);
  broker.setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, gone.id, account.id);
  EXPECT_EQ(brokerCode([&] { broker.setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, kept.id, closed.id); }),
            "account_not_authorized");
  // A default-constructed grant for an account id that no provider holds is refused as
  // account_unknown.
  EXPECT_EQ(brokerCode([&] { broker.setGrant(AgentGrant{}, kept.id, UUID::random()); }), "account_unknown");
  broker.setEnabled(false, kept.id);
  broker.revoke(gone.id);
  // The first revoke removed the agent, so a second one finds nothing.
  EXPECT_EQ(brokerCode([&] { broker.revoke(gone.id); }), "agent_unknown");

  {
    // Kept in its own scope so this second broker is destroyed before the first one goes on
    // changing the storage.
    AgentBroker restarted(this->harness.provider(), this->harness.persistence(), this->clock);
    const auto agents = restarted.registeredAgents();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].id, kept.id);
    EXPECT_FALSE(agents[0].enabled);
    EXPECT_EQ(agents[0].grants.at(account.id), (AgentGrant{GrantMode::confirm, Date{this->start + 3600}}));
  }

  // Removes every agent's grant for that account. `kept` had only this grant (its auto grant on
  // the closed account was refused), so its map becomes empty, and administration adds no audit
  // events.
  broker.clearGrants(account.id);
  EXPECT_TRUE(broker.registeredAgents()[0].grants.empty());
  EXPECT_EQ(broker.auditEvents().size(), events);

  broker.clearAudit();
  EXPECT_TRUE(broker.auditEvents().empty());
  // The cleared log stays cleared in storage: a new broker over it reads nothing.
  AgentBroker restarted(this->harness.provider(), this->harness.persistence(), this->clock);
  EXPECT_TRUE(restarted.auditEvents().empty());
}

TYPED_TEST(BrokerFlowTest, ConfirmModeAsksAndRechecks) {
  AgentBroker& broker = *this->broker;
  const SigningAgent agent = this->pairAgent();
  const OTPAccount account = this->addAccount("Bank", "me");
  broker.setGrant(AgentGrant{GrantMode::confirm, std::nullopt}, agent.id, account.id);

  std::vector<std::string> asked;
  auto answer = [&](bool allow) {
    // Records "agent name/account label" each time the broker asks, then answers with `allow`.
    return [&asked, allow](const AgentRecord& a, const OTPAccount& o) {
      asked.push_back(a.name + "/" + o.label());
      return allow;
    };
  };
  EXPECT_EQ(brokerCode([&] { broker.otp(this->codeRequest(agent, account.id, "deploy"), answer(false)); }),
            "approval_denied");
  // The caller sees approval_denied while the log records the refusal as user_denied.
  EXPECT_EQ(broker.auditEvents().front().result, "user_denied");
  EXPECT_EQ(brokerCode([&] { broker.otp(this->codeRequest(agent, account.id, "deploy"), answer(true)); }), "");
  EXPECT_EQ(broker.auditEvents().front().result, "issued");
  // Both requests asked once each, for the default pairAgent name and the account label "Bank:
  // me".
  EXPECT_EQ(asked, (std::vector<std::string>{"Build agent/Bank: me", "Build agent/Bank: me"}));

  // Access switched off while the user was deciding.
  EXPECT_EQ(brokerCode([&] {
              broker.otp(this->codeRequest(agent, account.id), [&](const AgentRecord&, const OTPAccount& o) {
                // The approver switches agent access off through the storage before it says yes;
                // the broker reads the account again after the answer and refuses.
                OTPAccount off = o;
                off.agentAccess = false;
                this->harness.putAccount(off);
                return true;
              });
            }),
            "account_not_authorized");
  // Even this refusal records that the request went through confirm mode.
  EXPECT_EQ(broker.auditEvents().front().approvalMode, GrantMode::confirm);
}

// Lock order broker then storage, with the storage's own lock in play: code
// requests and listings on several threads, a slow user, and the main thread
// changing grants and pausing agents.
TYPED_TEST(BrokerFlowTest, ConcurrentRequestsWhileTheUserChangesGrants) {
  AgentBroker& broker = *this->broker;
  const OTPAccount automatic = this->addAccount("Auto", "a");
  const OTPAccount confirmed = this->addAccount("Confirm", "c");
  std::vector<SigningAgent> agents;
  for (int i = 0; i < 3; ++i) {
    agents.push_back(this->pairAgent("agent " + std::to_string(i)));
    broker.setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agents.back().id, automatic.id);
    broker.setGrant(AgentGrant{GrantMode::confirm, std::nullopt}, agents.back().id, confirmed.id);
  }

  // Every worker loop polls this flag; the main thread sets it only after its changes and the
  // bounded wait.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (const SigningAgent& agent : agents) {
    // Each thread captures its own copy of the agent; everything else is shared by reference.
    threads.emplace_back([&, agent] {
      for (int i = 0; !stop.load(); ++i) {
        try {
          // Iterations cycle through a code for the auto account (i % 3 == 0), a code for the
          // confirm account (1) and a listing (2).
          if (i % 3 == 2) {
            broker.visibleAccounts(this->listRequest(agent));
          } else {
            broker.otp(this->codeRequest(agent, i % 3 == 0 ? automatic.id : confirmed.id),
                       [&](const AgentRecord&, const OTPAccount&) {
                         // A slow approver keeps a confirm request waiting while the main thread
                         // changes grants.
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         return true;
                       });
          }
          ++answered;
        } catch (const BrokerError&) {
        } catch (const std::exception& error) {
          std::lock_guard guard(failuresMutex);
          failures.push_back(error.what());
        }
      }
    });
  }
  for (int step = 0; step < 20; ++step) {
    const SigningAgent& agent = agents[static_cast<std::size_t>(step) % agents.size()];
    // Odd steps set auto and even steps confirm on the automatic account, rotating over the three
    // agents.
    broker.setGrant(AgentGrant{step % 2 ? GrantMode::auto_ : GrantMode::confirm, std::nullopt}, agent.id,
                    automatic.id);
    // Pauses the agent on steps 1, 5, 9 and so on, and re-enables it on all other steps.
    broker.setEnabled(step % 4 != 1, agent.id);
    broker.auditEvents();
    broker.pendingPairings();
    this->clock.advance(2);
  }
  // Give the workers a bounded chance to finish some requests after the changes.
  for (int wait = 0; wait < 2000 && answered.load() < 3; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GE(answered.load(), 3);

  // A broker started afresh over the storage must see the same log and agents as the running one,
  // so every change made under contention reached storage.
  AgentBroker restarted(this->harness.provider(), this->harness.persistence(), this->clock);
  EXPECT_EQ(restarted.auditEvents(), broker.auditEvents());
  EXPECT_EQ(restarted.registeredAgents(), broker.registeredAgents());
}

}  // namespace
}  // namespace pelmora::brokertest
