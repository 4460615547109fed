// The vault against a real Secret Service: loading 1,000 accounts (one metadata
// read, then one batch read of every seed) and one audit append at the 500-event
// cap (seal, write, read back, verify); the load reports its median and 99th
// percentile. Run it inside scripts/with-test-services.sh:
// it stores 1,000 items under a service of its own and removes them at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/Vault.h"

using namespace vostrand;

namespace {

// The load benchmark skips unless seeding and every load yield exactly this many accounts.
constexpr int accountCount = 1000;
// The audit log is held at this many events: each append drops the oldest.
constexpr int auditEvents = 500;

// Seeds are taken in turn by i % 3.
const char* const secrets[] = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK"};

// A fresh service name per run keeps these items apart from any others; store must stay declared
// before vault, which is built from it.
struct Fixture {
  std::string service = "org.pelmora.Pelmora.benchmark." + UUID::random().uuidString();
  KeychainStore store{service, false};
  Vault vault{store};
  std::vector<OTPAccount> accounts;

  Fixture() {
    std::vector<OTPAccount> candidates;
    for (int i = 0; i < accountCount; ++i) {
      candidates.emplace_back(UUID::random(), "Issuer " + std::to_string(i),
                              "user" + std::to_string(i) + "@example.org", secrets[i % 3], OTPAlgorithm::sha1, 6, 30,
                              false);
    }
    // Only the accounts addMissing returns are kept, so a short list here means seeding failed and
    // the load benchmark skips.
    accounts = vault.addMissing(candidates);
  }

  // Removes each stored seed by its per-account key, then the metadata, audit and audit-key items.
  ~Fixture() {
    for (const OTPAccount& account : accounts) store.deleteItem("totp-seed-v2-" + account.id.uuidString(), true);
    for (const char* key : {"totp-account-metadata-v2", "broker-audit-v2", "broker-audit-mac-key-v1"}) {
      store.deleteItem(key, true);
    }
  }
};

// Built on first use and shared by both benchmarks; the atexit reset runs the destructor, which
// removes the items.
Fixture* fixture() {
  static std::unique_ptr<Fixture> instance;
  if (!instance) {
    instance = std::make_unique<Fixture>();
    std::atexit([] { instance.reset(); });
  }
  return instance.get();
}

// An unset or empty DBUS_SESSION_BUS_ADDRESS skips the benchmark with an error.
bool skipWithoutBus(benchmark::State& state) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') return false;
  state.SkipWithError("needs the Secret Service: run inside scripts/with-test-services.sh");
  return true;
}

// Sorts in place and picks by rounded rank: with 10 samples the median index is 0.5*9+0.5 = 5 and
// the p99 index is 0.99*9+0.5 = 9.41, truncated to 9, the slowest sample.
void report(benchmark::State& state, std::vector<double>& milliseconds) {
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double q) {
    return milliseconds[static_cast<std::size_t>(q * static_cast<double>(milliseconds.size() - 1) + 0.5)];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
}

// Events are 0.75 seconds apart, each with fresh random ids.
AuditEvent event(int i) {
  AuditEvent e;
  e.id = UUID::random();
  e.timestamp = Date{1'800'000'000.0 + i * 0.75};
  e.agentID = UUID::random();
  e.accountID = UUID::random();
  e.requestID = UUID::random();
  e.action = "otp";
  e.policyDecision = "allowed";
  e.approvalMode = GrantMode::auto_;
  e.result = "issued";
  e.accounts = std::vector<AuditAccount>{{*e.accountID, "Issuer: user@example.org"}};
  return e;
}

}  // namespace

static void BM_LoadVaultOf1000Accounts(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  Fixture* f = fixture();
  if (f->accounts.size() != accountCount) {
    state.SkipWithError("seeding the vault failed");
    return;
  }
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Only this call is timed; the size check and DoNotOptimize fall outside it.
    auto loaded = f->vault.accounts();
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (loaded.size() != accountCount) state.SkipWithError("wrong number of accounts loaded");
    benchmark::DoNotOptimize(loaded);
  }
  report(state, milliseconds);
}
BENCHMARK(BM_LoadVaultOf1000Accounts)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_AuditAppendAt500Events(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  Fixture* f = fixture();
  std::vector<AuditEvent> log;
  for (int i = 0; i < auditEvents; ++i) log.push_back(event(i));
  // The full 500-event log is stored before timing starts, so each round saves a log already at
  // the cap.
  f->vault.saveVerifiedAudit(log);
  int next = auditEvents;
  for (auto _ : state) {
    // What the broker does per event: append, keep the newest 500, save it all.
    log.push_back(event(next++));
    // Dropping the front removes the oldest, keeping 500.
    log.erase(log.begin());
    f->vault.saveVerifiedAudit(log);
  }
  // Reads the log back once after all rounds and compares it with the last one saved.
  if (f->vault.loadVerifiedAudit() != log) state.SkipWithError("the stored log differs");
}
BENCHMARK(BM_AuditAppendAt500Events)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
