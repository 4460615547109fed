// The application model over a vault of 1,000 accounts in the real Secret
// Service: adding one account as the account editor does it (AppModel::save,
// which stores the account and then reloads every account for the list), and
// the model's reload alone. Reports the median and the 99th percentile.
//
// Run it inside scripts/with-test-services.sh: it stores 1,000 accounts under a
// service of its own and removes every item of that service at the end.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

using vostrand::OTPAccount;
using vostrand::UUID;

constexpr int accountCount = 1000;

QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "model-accounts-benchmark";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

OTPAccount makeAccount(int i) {
  return OTPAccount(UUID::random(), "Issuer " + std::to_string(i), "user" + std::to_string(i) + "@example.org",
                    "JBSWY3DPEHPK3PXP", vostrand::OTPAlgorithm::sha1, 6, 30, false);
}

// The model over its own service in the session's Secret Service, with 1,000
// accounts stored and loaded once.
struct Setup : ModelDoubles {
  Setup() {
    application();
    std::vector<OTPAccount> accounts;
    for (int i = 0; i < accountCount; ++i) accounts.push_back(makeAccount(i));
    secretVault.addMissing(accounts);
    AppModel::Dependencies dependencies = modelDependencies(preferences.get());
    dependencies.vault = &secretVault;
    model = std::make_unique<AppModel>(std::move(dependencies));
    model->refresh();
  }

  ~Setup() {
    model.reset();
    removeSecretServiceItems(service);
  }

  std::string service = "org.pelmora.Pelmora.benchmark." + UUID::random().uuidString();
  vostrand::Vault secretVault{vostrand::KeychainStore(service, false)};
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
};

Setup* setup() {
  static std::unique_ptr<Setup> instance;
  if (!instance) {
    instance = std::make_unique<Setup>();
    std::atexit([] { instance.reset(); });
  }
  return instance.get();
}

bool skipWithoutBus(benchmark::State& state) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') return false;
  state.SkipWithError("needs the Secret Service: run inside scripts/with-test-services.sh");
  return true;
}

void report(benchmark::State& state, std::vector<double>& milliseconds) {
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double q) {
    return milliseconds[static_cast<std::size_t>(q * static_cast<double>(milliseconds.size() - 1) + 0.5)];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
}

void BM_AddOneAccountThroughModel(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  Setup* s = setup();
  if (s->model->accounts().size() != accountCount) {
    state.SkipWithError("seeding the vault failed");
    return;
  }
  std::vector<double> milliseconds;
  int next = accountCount;
  for (auto _ : state) {
    const OTPAccount account = makeAccount(next++);
    const auto start = std::chrono::steady_clock::now();
    const auto saved = s->model->save(account, false);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!saved || s->model->accounts().size() != accountCount + 1) {
      state.SkipWithError("the account was not added");
      break;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    // Back to 1,000 for the next round, outside the time.
    state.PauseTiming();
    s->secretVault.deleteAccount(*saved);
    s->model->refresh();
    state.ResumeTiming();
  }
  report(state, milliseconds);
}
BENCHMARK(BM_AddOneAccountThroughModel)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelReloadOf1000Accounts(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  Setup* s = setup();
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    s->model->refresh();
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (s->model->accounts().size() != accountCount) state.SkipWithError("wrong number of accounts loaded");
  }
  report(state, milliseconds);
}
BENCHMARK(BM_ModelReloadOf1000Accounts)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelmora::testing
