// Verifying and staging an update of about 100 MB: the archive's SHA-256
// against sha256sum over the same file in the same run, the whole check before
// hand-over (hash, manifest signature, unpacking, bundle validation), and the
// memory a download of that archive takes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "PelmoraApp/Updates/UpdateTransport.h"
#include "Support/LoopbackHTTPSServer.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestArchive.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/UpdateArchive.h"
#include "VostrandCore/Update/UpdateInstallation.h"
#include "VostrandCore/Update/UpdateManifest.h"

namespace fs = std::filesystem;
using namespace pelmora::testing;
using namespace vostrand;

namespace {

constexpr std::size_t kPayloadSize = 100 * 1000 * 1000;

// One installed bundle and one signed update whose archive holds a 100 MB file
// of random bytes (stored, so the archive is as large as its content).
struct Fixture {
  TemporaryDirectory dir;
  Ed25519PrivateKey bundleKey = Ed25519PrivateKey::generate();
  Ed25519PrivateKey updateKey = Ed25519PrivateKey::generate();
  fs::path installed = dir.path() / "apps" / "Pelmora.app";
  fs::path archive = dir.path() / "update.zip";
  std::unique_ptr<UpdateManifest> manifest;

  Fixture() {
    const std::string key = Base64::encode(updateKey.publicKey().raw());
    fs::create_directories(installed.parent_path());
    makeTestBundle(installed, {5, "old", dir.path() / "marker", key}, &bundleKey);
    const fs::path candidate = dir.path() / "source" / "Pelmora.app";
    makeTestBundle(candidate, {6, "new", dir.path() / "marker", key});
    std::string payload(kPayloadSize, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
      const auto value = random();
      std::memcpy(payload.data() + i, &value, 8);
    }
    writeTextFile(candidate / "Contents" / "Resources" / "payload.bin", payload);
    payload = {};
    BundleSignature::sign(candidate, bundleKey);
    writeZip(archive, treeEntries(candidate, "Pelmora.app"), true);
    fs::remove_all(candidate.parent_path());
    manifest = std::make_unique<UpdateManifest>("1.1", 6, "12.0", "https://updates.example/Pelmora-6.zip",
                                                UpdateArchive::sha256(archive), "");
    manifest->signature = Base64::encode(updateKey.sign(manifest->signedBytes()));
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time sha256sum takes over the file, or a negative value when it fails.
double sha256sumSeconds(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "' > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto took = seconds(std::chrono::steady_clock::now() - start);
  return status == 0 ? took : -1;
}

// Our hash and sha256sum over the same file, alternately, in one run.
void BM_ArchiveHashAgainstSha256sum(benchmark::State& state) {
  auto& f = fixture();
  sha256sumSeconds(f.archive);  // the file in the page cache for both
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(UpdateArchive::sha256(f.archive));
    const double hash = seconds(std::chrono::steady_clock::now() - start);
    const double reference = sha256sumSeconds(f.archive);
    if (reference < 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
    ours += hash;
    theirs += reference;
    state.SetIterationTime(hash);
  }
  state.counters["archive_MB"] = double(fs::file_size(f.archive)) / 1e6;
  state.counters["hash_s"] = ours / double(state.iterations());
  state.counters["sha256sum_s"] = theirs / double(state.iterations());
  state.counters["hash_per_sha256sum"] = ours / theirs;
}
BENCHMARK(BM_ArchiveHashAgainstSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Everything before the hand-over: the archive's hash, the manifest's
// signature, unpacking into a fresh staging directory and validating the
// unpacked bundle against the installed one (which hashes every file again).
void BM_VerifyAndStage(benchmark::State& state) {
  auto& f = fixture();
  const fs::path staging = f.installed.parent_path() / ".Pelmora-update-bench";
  const auto key = f.updateKey.publicKey().raw();
  for (auto _ : state) {
    fs::create_directory(staging);
    if (UpdateArchive::sha256(f.archive) != f.manifest->sha256 || !f.manifest->verify(key, 5, {12, 0, 0})) {
      state.SkipWithError("the update does not verify");
      return;
    }
    UpdateArchive::unpack(f.archive, staging);
    UpdateInstallation::validate(staging / "Pelmora.app", f.installed, 6);
    state.PauseTiming();
    fs::remove_all(staging);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(f.archive)));
}
BENCHMARK(BM_VerifyAndStage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The memory the process holds now, in bytes.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

// The archive over loopback HTTPS into a file, as the manager downloads it: the
// memory the process holds must not grow by anything like the archive's size
// while it runs (sampled as the body arrives).
void BM_DownloadMemory(benchmark::State& state) {
  auto& f = fixture();
  LoopbackHTTPSServer server([&](const std::string&, const std::string&) {
    HTTPSReply reply;
    reply.file = f.archive;
    return reply;
  });
  pelmora::UpdateTransport transport;
  transport.trustedCertificates = server.caFile().string();
  const fs::path target = f.dir.path() / "download.zip";
  const double before = residentBytes();
  double peak = before;
  for (auto _ : state) {
    std::FILE* out = std::fopen(target.c_str(), "wb");
    std::size_t pieces = 0;
    const auto response = transport.get(server.url("/Pelmora-6.zip"), std::chrono::seconds(60),
                                        [&](const char* data, std::size_t size) {
                                          if (++pieces % 64 == 0) peak = std::max(peak, residentBytes());
                                          return std::fwrite(data, 1, size, out) == size;
                                        });
    std::fclose(out);
    if (response.status != 200 || fs::file_size(target) != fs::file_size(f.archive)) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.counters["RSS_growth_MB"] = (peak - before) / 1e6;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(f.archive)));
}
BENCHMARK(BM_DownloadMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
