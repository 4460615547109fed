// A cloud backup of 1,000 accounts with labels against the test services' local
// PostgreSQL: sealing the snapshot and inserting it (one connection, insert,
// list), and fetching it again and opening it. Argument 0: the cluster without
// TLS; 1: the TLS cluster (handshake and certificate check included). Run it
// inside scripts/with-test-services.sh; it works in a database of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"
#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"

using namespace pelmora;
using namespace pelmora::testing;

namespace {

constexpr int accountCount = 1000;
// Accounts take labels round-robin, so account 25 gets label 25 % 12 = 1.
constexpr int labelCount = 12;

const char* const secrets[] = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LKNNXW4ZLPOJXHI2LM"};
// Eight entries, matching the `i % 8` that picks a label's colour.
const char* const colors[] = {"orange", "red", "pink", "purple", "blue", "teal", "green", "#12AB9F"};

struct Fixture {
  PostgresTestServer server;
  std::unique_ptr<PostgresTestDatabase> databases[2];
  std::string recoveryKey = vostrand::CloudBackupCrypto::newRecoveryKey();
  // Starts with empty parts and the current date; the constructor replaces it with the full
  // snapshot.
  vostrand::BackupSnapshot snapshot{{}, {}, {}, {}, vostrand::Date::now()};

  explicit Fixture(PostgresTestServer server_) : server(std::move(server_)) {
    std::vector<vostrand::OTPAccount> accounts;
    std::vector<vostrand::BackupLabel> labels;
    std::map<std::string, vostrand::UUID> assignments;
    std::vector<vostrand::UUID> order;
    for (int i = 0; i < labelCount; ++i) {
      labels.emplace_back(vostrand::UUID::random(), "Label " + std::to_string(i), colors[i % 8]);
    }
    // Secrets cycle through the three above. Every fifth account (i = 0, 5, 10, …) has 8 digits
    // and the rest 6.
    for (int i = 0; i < accountCount; ++i) {
      accounts.emplace_back(vostrand::UUID::random(), "Issuer " + std::to_string(i),
                            "user" + std::to_string(i) + "@example.org", secrets[i % 3], vostrand::OTPAlgorithm::sha1,
                            i % 5 == 0 ? 8 : 6, 30, false);
      // Keyed by the account's UUID string, giving each of the 1,000 accounts exactly one label.
      assignments.emplace(accounts.back().id.uuidString(), labels[static_cast<std::size_t>(i % labelCount)].id);
      order.push_back(accounts.back().id);
    }
    snapshot = vostrand::BackupSnapshot(std::move(accounts), std::move(labels), std::move(assignments),
                                        std::move(order), vostrand::Date::now());
    // `databases[false]` is the plain database and `databases[true]` the TLS one. `prepareAndList`
    // runs once on each here, so that first call's work falls outside every timed loop.
    for (bool tls : {false, true}) {
      databases[tls] = std::make_unique<PostgresTestDatabase>(server, tls);
      store(tls).prepareAndList();
    }
  }

  PostgresBackupStore store(bool tls) const {
    // Builds a new store on each call. The TLS database gets a connection string that adds
    // `sslrootcert` pointing at the test server's CA file, and the plain one uses its own string.
    // Each benchmark therefore takes its store once, before its timed loop.
    const auto& database = *databases[tls];
    return PostgresBackupStore(PostgresBackupConnection(
        tls ? database.connectionString("?sslrootcert=" + server.caFile) : database.plainConnectionString()));
  }
};

// Built at most once and shared by all benchmarks. While the environment names no server, it stays
// null and each call skips its benchmark with the server's message. Once built, it is released at
// exit through `atexit`.
Fixture* fixture(benchmark::State& state) {
  static std::unique_ptr<Fixture> instance;
  if (!instance) {
    const auto server = PostgresTestServer::fromEnvironment();
    if (!server) {
      state.SkipWithError(PostgresTestServer::missingMessage);
      return nullptr;
    }
    instance = std::make_unique<Fixture>(*server);
    std::atexit([] { instance.reset(); });
  }
  return instance.get();
}

void BM_SealAndUpload(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  // Argument 0 selects the plain database, anything else the TLS one.
  const PostgresBackupStore store = f->store(state.range(0) != 0);
  std::size_t envelopeSize = 0;
  // Each iteration seals the snapshot afresh and uploads it. The counter reports the envelope size
  // from the last iteration.
  for (auto _ : state) {
    const vostrand::Bytes envelope = vostrand::CloudBackupCrypto::seal(f->snapshot, f->recoveryKey);
    envelopeSize = envelope.size();
    benchmark::DoNotOptimize(store.upload(envelope));
  }
  state.counters["envelope_bytes"] = static_cast<double>(envelopeSize);
}
BENCHMARK(BM_SealAndUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadAndOpen(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  const PostgresBackupStore store = f->store(state.range(0) != 0);
  // One upload before the loop. Each iteration downloads the entry at the front of the list that
  // upload returned.
  const auto listed = store.upload(vostrand::CloudBackupCrypto::seal(f->snapshot, f->recoveryKey));
  for (auto _ : state) {
    const vostrand::BackupSnapshot opened =
        vostrand::CloudBackupCrypto::open(store.download(listed.front().id), f->recoveryKey);
    // Checks that all 1,000 accounts come back, not only that opening succeeds.
    if (opened.accounts.size() != accountCount) state.SkipWithError("the backup did not come back whole");
  }
}
BENCHMARK(BM_DownloadAndOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the two above: sealing and opening alone, and one connection
// that only lists (connecting, authenticating, TLS where asked, three statements).
void BM_Seal(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  // Takes no argument, since sealing never touches the database.
  for (auto _ : state) benchmark::DoNotOptimize(vostrand::CloudBackupCrypto::seal(f->snapshot, f->recoveryKey));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Open(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  // Sealed once, outside the loop, so only `open` is timed.
  const vostrand::Bytes envelope = vostrand::CloudBackupCrypto::seal(f->snapshot, f->recoveryKey);
  for (auto _ : state) benchmark::DoNotOptimize(vostrand::CloudBackupCrypto::open(envelope, f->recoveryKey));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareAndList(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  const PostgresBackupStore store = f->store(state.range(0) != 0);
  // A fresh connection each iteration: connect, authenticate, TLS for argument 1, then list.
  for (auto _ : state) benchmark::DoNotOptimize(store.prepareAndList());
}
BENCHMARK(BM_PrepareAndList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
