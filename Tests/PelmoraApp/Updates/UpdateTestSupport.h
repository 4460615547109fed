/*
 * Gives update tests a fixture that serves canned replies from a loopback HTTPS server, builds a
 * signed installed bundle of build 5 that points at that server, and makes an UpdateManager over a
 * fake clock and a manual scheduler. Routes set with serve() are read under a mutex by the
 * server's handler, so a test can change a reply while requests arrive. SetUp fills the manager's
 * Environment, and tests may change it before makeManager(). makeManager() must run before the
 * helpers that start an operation, and each helper waits until the operation's Done callback has
 * run. candidateArchive(), signedManifest() and publish() produce the archive, its signed manifest
 * and the routes for one build.
 */
#pragma once

// An update feed on loopback HTTPS with a test CA, an installed bundle that
// names it, and an update manager over both, with time and the schedule in the
// test's hands.

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Updates/UpdateManager.h"
#include "Support/LoopbackHTTPSServer.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestArchive.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/UpdateArchive.h"

namespace pelmora::testing {

namespace fs = std::filesystem;

// The manifest target that makeInstalled and candidateArchive write into each bundle's
// PMUpdateFeedURL.
inline constexpr const char* kManifestPath = "/downloads/pelmora/manifest.json";

// Sets only the status and the body, so a test can set other fields such as `before` on the result
// afterwards.
inline HTTPSReply reply(int status, std::string body) {
  HTTPSReply answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

class UpdateFeedTest : public ::testing::Test {
 private:
  // Before the server, which reads them.
  std::mutex routesMutex_;
  // Keyed by request target; answer() returns a copy of the entry, so a later serve() does not
  // change a reply that was already handed out.
  std::map<std::string, HTTPSReply> routes_;

 protected:
  TemporaryDirectory dir;
  // Built from dir's path, so dir must be declared above it, because members are initialised in
  // declaration order.
  Preferences preferences{QString::fromStdString((dir.path() / "preferences.conf").string())};
  FakeClock clock{1'800'000'000.0};
  // Takes the clock's address, so the clock must be declared first.
  ManualScheduler scheduler{&clock};
  // updateKey signs manifests and its public key goes into every bundle's property list; bundleKey
  // signs the bundles themselves.
  vostrand::Ed25519PrivateKey updateKey = vostrand::Ed25519PrivateKey::generate();
  vostrand::Ed25519PrivateKey bundleKey = vostrand::Ed25519PrivateKey::generate();
  // The handler ignores its first argument and routes on the target alone.
  LoopbackHTTPSServer server{[this](const std::string&, const std::string& target) { return answer(target); }};

  fs::path applications = dir.path() / "Applications";
  fs::path installed = applications / "Pelmora.app";
  fs::path downloads = dir.path() / "Downloads";
  fs::path marker = dir.path() / "marker";

  // revealed collects every path passed to reveal; terminations counts terminate calls, and
  // onTerminate, when set, runs inside each of those calls.
  std::vector<fs::path> revealed;
  int terminations = 0;
  std::function<void()> onTerminate;
  UpdateManager::Environment environment;
  std::unique_ptr<UpdateManager> manager;

  // The installed bundle is build 5, so a build 6 published by a test counts as newer.
  void SetUp() override {
    Preferences::installStandard(&preferences);
    preferences.setLanguage(QStringLiteral("en"));
    fs::create_directories(applications);
    makeInstalled(5);

    environment.bundle = installed;
    environment.trustedCertificates = server.caFile().string();
    environment.preferences = &preferences;
    environment.clock = &clock;
    environment.scheduler = &scheduler;
    // Reports 12.0.0, which meets signedManifest's default minimum of "12.0"; a test gets a
    // manifest the system cannot run by passing a higher minimumOS.
    environment.systemVersion = [] { return vostrand::UpdateManifest::SystemVersion{12, 0, 0}; };
    environment.downloads = downloads;
    environment.reveal = [this](const fs::path& file) { revealed.push_back(file); };
    environment.terminate = [this] {
      ++terminations;
      if (onTerminate) onTerminate();
    };
    environment.processId = 4242;
    environment.feedTimeout = std::chrono::seconds(5);
    environment.downloadTimeout = std::chrono::seconds(5);
  }

  // The manager is destroyed first, then pending events are drained, and only after that are the
  // standard preferences it was built over cleared.
  void TearDown() override {
    manager.reset();
    drainEvents();
    Preferences::installStandard(nullptr);
  }

  // The base64 of the raw public update key, in the form the bundles' property lists carry.
  std::string updatePublicKey() const { return vostrand::Base64::encode(updateKey.publicKey().raw()); }

  // The installed bundle: a test bundle of `build` whose property list names
  // this feed and the update key, signed with the bundle key.
  void makeInstalled(std::int64_t build, const fs::path& path = {}, const fs::path& updater = {}) {
    // An empty path means the fixture's installed bundle; remove_all clears whatever an earlier
    // bundle left at that path.
    const fs::path bundle = path.empty() ? installed : path;
    fs::remove_all(bundle);
    makeTestBundle(bundle, {build, "old", marker, updatePublicKey()});
    setInfoValue(bundle, "PMUpdateFeedURL", server.url(kManifestPath));
    setInfoValue(bundle, "CFBundleShortVersionString", "1.0");
    // An updater given here is copied in with mode 0755 before signing, so the signature at the
    // end covers it along with the Info values set above.
    if (!updater.empty()) {
      fs::copy_file(updater, bundle / "Contents" / "MacOS" / "pelmora-updater", fs::copy_options::overwrite_existing);
      fs::permissions(bundle / "Contents" / "MacOS" / "pelmora-updater", fs::perms(0755));
    }
    vostrand::BundleSignature::sign(bundle, bundleKey);
  }

  UpdateManager& makeManager() {
    // Replaces any earlier manager and is built from the environment as it stands now, so changes
    // to the environment must be made before this call.
    manager = std::make_unique<UpdateManager>(environment);
    return *manager;
  }

  // ---- The feed ----
  void serve(const std::string& target, HTTPSReply reply) {
    std::lock_guard lock(routesMutex_);
    routes_[target] = std::move(reply);
  }
  // Counts the requests the server recorded for exactly this target, for example 1 after a single
  // check of the manifest.
  std::size_t requestsFor(const std::string& target) const {
    std::size_t count = 0;
    for (const auto& t : server.targets()) count += t == target ? 1 : 0;
    return count;
  }

  // The zip of a candidate bundle of `build` signed with `signer` (none: unsigned),
  // with `extra` entries after the bundle's own.
  fs::path candidateArchive(std::int64_t build, const vostrand::Ed25519PrivateKey* signer,
                            const std::vector<ArchiveEntry>& extra = {}) {
    // Both paths use the same counter value because only the second line increments it: the first
    // call gives candidate-0 and archive-0.zip, the next gives candidate-1 and archive-1.zip.
    const fs::path source = dir.path() / ("candidate-" + std::to_string(archives_)) / "Pelmora.app";
    const fs::path archive = dir.path() / ("archive-" + std::to_string(archives_++) + ".zip");
    makeTestBundle(source, {build, "new", marker, updatePublicKey()});
    setInfoValue(source, "PMUpdateFeedURL", server.url(kManifestPath));
    setInfoValue(source, "CFBundleShortVersionString", "1.1");
    // With a null signer the candidate stays unsigned.
    if (signer) vostrand::BundleSignature::sign(source, *signer);
    // The bundle's entries are rooted at "Pelmora.app", and the extra entries are appended after
    // them.
    auto entries = treeEntries(source, "Pelmora.app");
    entries.insert(entries.end(), extra.begin(), extra.end());
    writeZip(archive, entries);
    return archive;
  }

  std::string archiveURL(std::int64_t build) const {
    // For build 6 this gives the server's URL for /downloads/pelmora/Pelmora-6.zip, the same
    // target publish() serves.
    return server.url("/downloads/pelmora/Pelmora-" + std::to_string(build) + ".zip");
  }

  vostrand::UpdateManifest signedManifest(std::int64_t build, const std::string& sha256, const std::string& url,
                                          const vostrand::Ed25519PrivateKey* signer = nullptr,
                                          const std::string& minimumOS = "12.0") const {
    vostrand::UpdateManifest manifest("1.1", build, minimumOS, url, sha256, "");
    // Written out here rather than taken from signedBytes(), which refuses to
    // give the text of a manifest that breaks a rule.
    const std::string text = "pelmora-update-v1\n" + manifest.version + "\n" + std::to_string(build) + "\n" +
                             minimumOS + "\n" + url + "\n" + sha256 + "\n";
    // Signed with updateKey unless a signer is passed, so any other key gives a manifest whose
    // signature does not match the key in the bundles.
    manifest.signature = vostrand::Base64::encode(
        (signer ? *signer : updateKey).sign(vostrand::Bytes(text.begin(), text.end())));
    return manifest;
  }

  // Serves the manifest of `archive` as build `build` and the archive itself.
  vostrand::UpdateManifest publish(std::int64_t build, const fs::path& archive) {
    // The manifest carries the archive's real SHA-256, so the archive as served passes the
    // checksum.
    const auto manifest = signedManifest(build, vostrand::UpdateArchive::sha256(archive), archiveURL(build));
    serveManifest(manifest);
    HTTPSReply reply;
    // A file reply: the server sends the archive's bytes and the status keeps its default.
    reply.file = archive;
    serve("/downloads/pelmora/Pelmora-" + std::to_string(build) + ".zip", reply);
    return manifest;
  }
  void serveManifest(const vostrand::UpdateManifest& manifest, std::size_t paddedTo = 0) {
    std::string body = manifest.toJSON().dump();
    // Pads with spaces up to paddedTo bytes: a 300-byte body padded to 1000 gets 700 spaces, and a
    // body already at least that long is left as it is.
    if (body.size() < paddedTo) body.append(paddedTo - body.size(), ' ');
    HTTPSReply reply;
    reply.body = body;
    serve(kManifestPath, reply);
  }

  // ---- Running the manager's operations to their end ----
  void finish(const std::function<void(UpdateManager::Done)>& operation) {
    bool finished = false;
    // The callback only sets a local flag; if waitUntil gives up, ASSERT_TRUE records a fatal
    // failure and returns from finish alone, and the calling test carries on.
    operation([&finished] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; })) << "the operation did not finish";
  }
  void check(bool silent = false) {
    finish([&](UpdateManager::Done done) { manager->check(silent, done); });
  }
  void download(bool reveal = false) {
    finish([&](UpdateManager::Done done) { manager->download(reveal, done); });
  }
  void install() {
    finish([&](UpdateManager::Done done) { manager->install(done); });
  }
  void updateAndRestart() {
    finish([&](UpdateManager::Done done) { manager->updateAndRestart(done); });
  }

  QString status() const { return manager->status().value_or(QStringLiteral("<none>")); }
  // What the applications folder holds besides the installed bundle.
  std::vector<std::string> besideInstalled() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(applications)) {
      // Compares full paths, so only the installed bundle itself is left out.
      if (entry.path() != installed) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::vector<std::string> downloadedFiles() const {
    std::vector<std::string> names;
    // The downloads folder may not exist before the first download; that case gives an empty list.
    if (!fs::exists(downloads)) return names;
    for (const auto& entry : fs::directory_iterator(downloads)) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  HTTPSReply answer(const std::string& target) {
    std::lock_guard lock(routesMutex_);
    const auto it = routes_.find(target);
    // Any target without a route gets a 404 with the body "not found".
    if (it == routes_.end()) {
      HTTPSReply missing;
      missing.status = 404;
      missing.body = "not found";
      return missing;
    }
    return it->second;
  }

  // Numbers the candidates and archives so that each call writes fresh paths.
  int archives_ = 0;
};

}  // namespace pelmora::testing
