// Round trips through the local API over loopback, as an agent sees them:
// GET /v1/challenge, and POST /v1/otp under an auto grant with a full audit log
// of 500 events (every code request reloads the agents twice, reads the account
// three times and rewrites the sealed log). The request bodies are signed before
// the clock starts; the time covers connect, send, the server's work and the
// signed answer. Reports the median and the 99th percentile per round trip.
//
// Two stores: the vault over an in-memory keychain, and over the Secret Service
// (run inside scripts/with-test-services.sh; it uses a service of its own and
// removes its items at the end).
//
// The "HeavyLog" cases load the broker as a long-used installation: 28 paired
// agents, each granted the same 4 accounts, and the log at its 500-event cap
// filled by account listings that each name those 4 accounts; the vault holds 5
// or 1,000 accounts. The code request comes from the first of those agents.
//
// The broker's rate limits stay as they are: the broker's clock moves 13
// seconds per code request, so no agent or account reaches its limit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Support/FakeClock.h"
#include "Support/InMemoryKeychain.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/Vault.h"
#include "VostrandCore/LocalAPI/LocalAPI.h"

using namespace vostrand;
using pelmora::testing::FakeClock;
using pelmora::testing::TestAgent;

namespace {

constexpr int auditEvents = 500;
constexpr int heavyAgents = 28;
constexpr int grantedAccounts = 4;

class Server {
 public:
  explicit Server(KeychainStore store) : store_(std::move(store)), vault_(store_) {
    account_ = OTPAccount(UUID::random(), "Example", "alice@example.com", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30,
                          true);
    vault_.add(account_);
    seeds_.push_back(account_.id);

    // A full audit log, as after long use.
    std::vector<AuditEvent> events;
    for (int i = 0; i < auditEvents; ++i) {
      AuditEvent event;
      event.id = UUID::random();
      event.timestamp = clock_.now().adding(-auditEvents + i);
      event.agentID = agent_.id;
      event.accountID = account_.id;
      event.requestID = UUID::random();
      event.action = "otp";
      event.policyDecision = "allowed";
      event.approvalMode = GrantMode::auto_;
      event.result = "issued";
      event.accounts = std::vector<AuditAccount>{{account_.id, account_.label()}};
      events.push_back(std::move(event));
    }
    vault_.saveVerifiedAudit(events);

    broker_ = std::make_shared<AgentBroker>(vault_, vault_, clock_);
    api_ = std::make_unique<LocalAPI>(broker_, 0, vault_.agentServerSigningKey(), nullptr, clock_);
    api_->start();

    auto pairingID = broker_->submitPairing(agent_.pairing("Benchmark", now()));
    broker_->decidePairing(pairingID, true);
    broker_->setGrant(AgentGrant{GrantMode::auto_, std::nullopt}, agent_.id, account_.id);
  }

  // The heavy load: `accountCount` accounts, of which the first 4 are open to
  // agents; 28 agents with auto grants for those 4; 500 listings in the log.
  Server(KeychainStore store, int accountCount) : store_(std::move(store)), vault_(store_) {
    std::vector<OTPAccount> granted;
    for (int i = 0; i < grantedAccounts; ++i) {
      granted.emplace_back(UUID::random(), "Issuer " + std::to_string(i), "agent" + std::to_string(i) + "@example.org",
                           "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, true);
      vault_.add(granted.back());
      seeds_.push_back(granted.back().id);
    }
    std::vector<OTPAccount> others;
    for (int i = grantedAccounts; i < accountCount; ++i) {
      others.emplace_back(UUID::random(), "Issuer " + std::to_string(i), "user" + std::to_string(i) + "@example.org",
                          "GEZDGNBVGY3TQOJQ", OTPAlgorithm::sha1, 6, 30, false);
    }
    for (const OTPAccount& added : vault_.addMissing(others)) seeds_.push_back(added.id);
    account_ = granted.front();

    std::vector<AgentRecord> agents;
    for (int i = 0; i < heavyAgents; ++i) {
      TestAgent agent = i == 0 ? agent_ : TestAgent{};
      AgentRecord record{agent.id, "Agent " + std::to_string(i), agent.publicKey(), clock_.now().adding(-86400), true,
                         {}};
      for (const OTPAccount& account : granted) record.grants[account.id] = AgentGrant{GrantMode::auto_, std::nullopt};
      agents.push_back(std::move(record));
    }
    vault_.saveAgents(agents);

    std::vector<AuditAccount> named;
    for (const OTPAccount& account : granted) named.push_back(AuditAccount{account.id, account.label()});
    std::vector<AuditEvent> events;
    for (int i = 0; i < auditEvents; ++i) {
      AuditEvent event;
      event.id = UUID::random();
      event.timestamp = clock_.now().adding(-auditEvents + i);
      event.agentID = agents[static_cast<std::size_t>(i % heavyAgents)].id;
      event.requestID = UUID::random();
      event.action = "accounts";
      event.policyDecision = "allowed";
      event.result = "listed";
      event.accounts = named;
      events.push_back(std::move(event));
    }
    vault_.saveVerifiedAudit(events);

    broker_ = std::make_shared<AgentBroker>(vault_, vault_, clock_);
    api_ = std::make_unique<LocalAPI>(broker_, 0, vault_.agentServerSigningKey(), nullptr, clock_);
    api_->start();
  }

  ~Server() {
    api_.reset();
    broker_.reset();
    for (const UUID& id : seeds_) store_.deleteItem("totp-seed-v2-" + id.uuidString(), true);
    for (const char* key : {"totp-account-metadata-v2", "broker-agents-v1", "broker-audit-v2",
                            "broker-audit-mac-key-v1", "broker-server-signing-key-v1"}) {
      store_.deleteItem(key, true);
    }
  }

  std::uint16_t port() const { return api_->listeningPort(); }
  std::int64_t now() const { return static_cast<std::int64_t>(clock_.now().secondsSince1970); }
  void advance(double seconds) { clock_.advance(seconds); }

  std::string challengeRequest() const { return pelmora::testing::requestText(port(), "GET", "/v1/challenge"); }
  std::string codeRequest() const {
    auto body = TestAgent::text(agent_.request("otp", account_.id, broker_->sessionID(), now()));
    return pelmora::testing::requestText(port(), "POST", "/v1/otp", body);
  }

 private:
  FakeClock clock_{1'800'000'000.0};
  KeychainStore store_;
  Vault vault_;
  OTPAccount account_{UUID::random(), "", "x", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, false};
  TestAgent agent_;
  std::vector<UUID> seeds_;
  std::shared_ptr<AgentBroker> broker_;
  std::unique_ptr<LocalAPI> api_;
};

void report(benchmark::State& state, std::vector<double>& milliseconds) {
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double q) {
    auto index = static_cast<std::size_t>(q * static_cast<double>(milliseconds.size() - 1) + 0.5);
    return milliseconds[index];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
}

template <typename Prepare>
void roundTrips(benchmark::State& state, Server& server, Prepare prepare, int expectedStatus) {
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    std::string request = prepare();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto raw = pelmora::testing::roundTrip(server.port(), request);
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto response = pelmora::testing::parseResponse(raw);
    if (!response || response->status != expectedStatus) {
      state.SkipWithError(response ? ("unexpected answer: " + response->body).c_str() : "no answer");
      break;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
  }
  report(state, milliseconds);
}

bool skipWithoutBus(benchmark::State& state) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') return false;
  state.SkipWithError("needs the Secret Service: run inside scripts/with-test-services.sh");
  return true;
}

std::unique_ptr<Server> memoryServer() {
  auto keychain = std::make_shared<pelmora::testing::InMemoryKeychain>();
  return std::make_unique<Server>(keychain->store("org.pelmora.Pelmora.benchmark"));
}

std::unique_ptr<Server> secretServiceServer() {
  return std::make_unique<Server>(KeychainStore("org.pelmora.Pelmora.benchmark." + UUID::random().uuidString(), false));
}

std::unique_ptr<Server> heavyMemoryServer(int accountCount) {
  auto keychain = std::make_shared<pelmora::testing::InMemoryKeychain>();
  return std::make_unique<Server>(keychain->store("org.pelmora.Pelmora.benchmark"), accountCount);
}

std::unique_ptr<Server> heavySecretServiceServer(int accountCount) {
  return std::make_unique<Server>(KeychainStore("org.pelmora.Pelmora.benchmark." + UUID::random().uuidString(), false),
                                  accountCount);
}

template <typename Make>
void codeRoundTrips(benchmark::State& state, Make make) {
  auto server = make();
  roundTrips(
      state, *server,
      [&] {
        server->advance(13);
        return server->codeRequest();
      },
      200);
}

}  // namespace

static void BM_Challenge_InMemory(benchmark::State& state) {
  auto server = memoryServer();
  roundTrips(state, *server, [&] { return server->challengeRequest(); }, 200);
}
BENCHMARK(BM_Challenge_InMemory)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_OTP_InMemory(benchmark::State& state) {
  auto server = memoryServer();
  roundTrips(
      state, *server,
      [&] {
        server->advance(13);
        return server->codeRequest();
      },
      200);
}
BENCHMARK(BM_OTP_InMemory)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Challenge_SecretService(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  auto server = secretServiceServer();
  roundTrips(state, *server, [&] { return server->challengeRequest(); }, 200);
}
BENCHMARK(BM_Challenge_SecretService)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_OTP_SecretService(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  auto server = secretServiceServer();
  roundTrips(
      state, *server,
      [&] {
        server->advance(13);
        return server->codeRequest();
      },
      200);
}
BENCHMARK(BM_OTP_SecretService)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_OTP_HeavyLog_InMemory(benchmark::State& state) {
  codeRoundTrips(state, [] { return heavyMemoryServer(5); });
}
BENCHMARK(BM_OTP_HeavyLog_InMemory)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_OTP_HeavyLog_SecretService(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  codeRoundTrips(state, [] { return heavySecretServiceServer(5); });
}
BENCHMARK(BM_OTP_HeavyLog_SecretService)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_OTP_HeavyLog_SecretService_1000Accounts(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  codeRoundTrips(state, [] { return heavySecretServiceServer(1000); });
}
BENCHMARK(BM_OTP_HeavyLog_SecretService_1000Accounts)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
