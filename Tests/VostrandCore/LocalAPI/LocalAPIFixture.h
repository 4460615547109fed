/*
 * Test fixture that builds an AgentBroker over an in-memory store and a fake clock, then starts a
 * LocalAPI on a free port in front of it and records every approval prompt the API raises. Tests
 * send requests through callRaw or call, which check each answer's signature against the server's
 * public key and its reason phrase. Helpers add accounts, pair agents through POST /v1/pair and
 * approve them in the broker, set grants, and build signed request texts tied to the broker's
 * session. SetUp must run before any helper, because broker, api and port are only filled there.
 */
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/FakeClock.h"
#include "Support/InMemoryBrokerStore.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"

namespace pelmora::testing {

// A broker over in-memory storage with a fake clock, and a LocalAPI on a free
// loopback port in front of it. Every answer the tests read through call() has
// its framing and signature checked.
class LocalAPIFixture : public ::testing::Test {
 protected:
  // One approval prompt as the callback saw it, kept so tests can check which agent asked, for
  // which account and with what purpose.
  struct ApprovalCall {
    vostrand::UUID agentID;
    vostrand::UUID accountID;
    std::string purpose;
  };

  void SetUp() override {
    // The same in-memory store fills both of the broker's storage parameters.
    broker = std::make_shared<vostrand::AgentBroker>(store, store, clock);
    // Port 0 lets the API bind a free port, which is read back with listeningPort() after start().
    api = std::make_unique<vostrand::LocalAPI>(
        broker, 0, serverKey,
        [this](const vostrand::AgentRecord& agent, const vostrand::OTPAccount& account, const std::string& purpose) {
          // The callback may run off the test thread, so the lock guards approvalCalls, and the
          // atomic answer lets a test change the reply between requests.
          std::lock_guard lock(approvalMutex);
          approvalCalls.push_back({agent.id, account.id, purpose});
          return approvalAnswer.load();
        },
        clock);
    api->start();
    port = api->listeningPort();
    ASSERT_NE(port, 0);
  }

  // Shuts the API down while the broker, store and clock it uses are still alive.
  void TearDown() override { api.reset(); }

  std::int64_t now() const { return static_cast<std::int64_t>(clock.now().secondsSince1970); }

  // Sends raw bytes and returns the parsed, verified answer.
  HTTPResponse callRaw(std::string_view raw) {
    auto bytes = roundTrip(port, raw);
    auto response = parseResponse(bytes);
    if (!response) {
      ADD_FAILURE() << "no HTTP response; received " << bytes.size() << " bytes";
      return {};
    }
    // An empty string means the signature check found no problem.
    EXPECT_EQ(signedResponseProblem(*response, api->serverPublicKey()), "");
    EXPECT_EQ(response->reason, vostrand::LocalAPI::reasonPhrase(response->status));
    return *response;
  }

  HTTPResponse call(std::string_view method, std::string_view target,
                    std::optional<std::string_view> body = std::nullopt) {
    return callRaw(requestText(port, method, target, body));
  }

  static nlohmann::json json(const HTTPResponse& response) {
    // Parses without throwing: bad JSON gives a discarded value, which fails the expectation and
    // is still returned.
    auto value = nlohmann::json::parse(response.body, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << response.body;
    return value;
  }

  // Expects the JSON error answer {"error": code} with the status.
  void expectError(const HTTPResponse& response, int status, const std::string& code) {
    EXPECT_EQ(response.status, status) << response.body;
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(json(response), (nlohmann::json{{"error", code}})) << response.body;
  }

  vostrand::OTPAccount addAccount(bool agentAccess = true, std::string issuer = "Example",
                                  std::string name = "alice@example.com") {
    // A fixed secret with SHA-1, 6 digits and a 30-second period; agentAccess decides whether
    // agents may use the account at all.
    vostrand::OTPAccount account(vostrand::UUID::random(), issuer, name, "JBSWY3DPEHPK3PXP",
                                 vostrand::OTPAlgorithm::sha1, 6, 30, agentAccess);
    store.putAccount(account);
    return account;
  }

  // Pairs the agent through the API and approves it in the broker.
  void pair(const TestAgent& agent, const std::string& name = "Test agent") {
    auto response = call("POST", "/v1/pair", TestAgent::text(agent.pairing(name, now())));
    ASSERT_EQ(response.status, 202) << response.body;
    // The 202 body carries pairing_id, and the pairing is approved straight in the broker, so no
    // user prompt is involved.
    auto pairingID = vostrand::UUID::parse(json(response)["pairing_id"].get<std::string>());
    ASSERT_TRUE(pairingID);
    broker->decidePairing(*pairingID, true);
  }

  void grant(const TestAgent& agent, const vostrand::OTPAccount& account, vostrand::GrantMode mode) {
    broker->setGrant(vostrand::AgentGrant{mode, std::nullopt}, agent.id, account.id);
  }

  std::string signedText(const TestAgent& agent, const std::string& operation,
                         std::optional<vostrand::UUID> accountID, const std::string& purpose = "Aanmelden") {
    // The request carries the broker's current session ID and the fake clock's current time.
    return TestAgent::text(agent.request(operation, accountID, broker->sessionID(), now(), purpose));
  }

  // The newest audit event, if any.
  std::optional<vostrand::AuditEvent> newestEvent() {
    auto events = broker->auditEvents();
    if (events.empty()) return std::nullopt;
    // Taking front() relies on auditEvents() listing the newest event first.
    return events.front();
  }

  // The clock starts at 1,800,000,000 seconds since 1970 and moves only when a test changes it.
  FakeClock clock{1'800'000'000.0};
  InMemoryBrokerStore store;
  vostrand::Ed25519PrivateKey serverKey = vostrand::Ed25519PrivateKey::generate();
  std::shared_ptr<vostrand::AgentBroker> broker;
  std::unique_ptr<vostrand::LocalAPI> api;
  std::uint16_t port = 0;

  // Starts false, so every approval prompt is refused unless a test sets it to true.
  std::atomic<bool> approvalAnswer{false};
  std::mutex approvalMutex;
  std::vector<ApprovalCall> approvalCalls;
};

}  // namespace pelmora::testing
