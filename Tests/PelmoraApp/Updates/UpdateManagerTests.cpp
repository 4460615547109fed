/*
 * Tests the update manager against a loopback HTTPS server: when checks are due, what a check
 * concludes from each kind of feed reply, how downloads are kept or dropped, which archives
 * installation refuses, and a full update through the real pelmora-updater. Each test sets up
 * server replies and the installed bundle's Info values, builds a fresh manager with makeManager
 * so it sees those settings, and then drives check, download, install or updateAndRestart. It then
 * compares the manager's status text, its available update and downloaded file, the remembered
 * last check and the count of terminations. The last two tests check that every update error has a
 * sentence in every language, and that the updater writes the same sentences.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Updates/UpdateTestSupport.h"
#include "PelmoraUpdater/InstallErrorText.h"
#include "VostrandCore/Update/BundleInfo.h"
#include "VostrandCore/Update/UpdateError.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

using namespace pelmora;
using namespace pelmora::testing;
using vostrand::UpdateError;
using vostrand::UpdateInstallationError;
using vostrand::UpdateManifest;

namespace {

// Expected status texts go through the same path the manager's texts are compared against: the
// error case's description key, translated by L10n, so a test never hard-codes a sentence.
QString text(UpdateError::Case kind) { return L10n::tr(QString::fromUtf8(UpdateError::description(kind))); }
QString text(UpdateInstallationError::Case kind) {
  return L10n::tr(QString::fromUtf8(UpdateInstallationError::description(kind)));
}

// A reply with only a status and a Location header and no body, used to test which redirects are
// followed.
HTTPSReply redirect(int status, const std::string& location) {
  HTTPSReply reply;
  reply.status = status;
  reply.headers = {{"Location", location}};
  return reply;
}

using UpdateManagerTest = UpdateFeedTest;

}  // namespace

// ---------------------------------------------------------------------------
// Schedule

TEST_F(UpdateManagerTest, ACheckIsDueADayAfterTheLastSuccessfulOne) {
  // The cases put the boundary at exactly one day: 86399 seconds since the last check is not due,
  // 86400 is. A last check in the future, with negative elapsed time, is never due, and switching
  // automatic checks off wins even when nothing was ever checked.
  const double now = clock.now().secondsSince1970;
  struct Case {
    const char* what;
    std::optional<double> lastCheck;
    bool automatic;
    bool due;
  };
  const std::vector<Case> cases{
      {"never checked", std::nullopt, true, true},
      {"86399 seconds ago", now - 86399, true, false},
      {"86400 seconds ago", now - 86400, true, true},
      {"in the future (clock set back)", now + 10, true, false},
      {"automatic checks off", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case either sets or removes the last check, so no value leaks from the case before it.
    if (c.lastCheck) preferences.setUpdateLastCheck(*c.lastCheck);
    else preferences.removeObject(PreferenceKey::updateLastCheck);
    preferences.setUpdateAutomaticChecks(c.automatic);
    EXPECT_EQ(makeManager().isDue(), c.due);
  }

  // An empty feed address turns scheduling off completely: not due even with automatic checks on
  // and no last check.
  setInfoValue(installed, "PMUpdateFeedURL", "");
  preferences.removeObject(PreferenceKey::updateLastCheck);
  preferences.setUpdateAutomaticChecks(true);
  EXPECT_FALSE(makeManager().isDue()) << "no feed address";
  EXPECT_TRUE(manager->feedURL().isEmpty());
}

TEST_F(UpdateManagerTest, StartChecksSilentlyAtOnceAndThenHourlyWhenDue) {
  // The installed bundle is build 5, so publishing build 6 makes the first check find an update.
  publish(6, candidateArchive(6, &bundleKey));
  makeManager().start();
  manager->start();  // a second start adds no second schedule
  // The check runs asynchronously, so the wait needs both the request count and the busy flag to
  // be cleared before the outcome is read.
  ASSERT_TRUE(waitUntil([&] { return requestsFor(kManifestPath) == 1 && !manager->busy(); }));
  EXPECT_TRUE(manager->available());
  EXPECT_EQ(status(), L10n::tr("update.available")) << "success texts show also for silent checks";
  // The last check is stamped with the test clock's time, which is the reference for the day-long
  // schedule below.
  EXPECT_EQ(preferences.updateLastCheck(), clock.now().secondsSince1970);

  // Hourly wakes find nothing due until a day has passed since that check.
  scheduler.advance(23 * 3600);
  // 23 hourly wakes leave the elapsed time short of 86400 seconds, so no new request is made.
  EXPECT_EQ(requestsFor(kManifestPath), 1u);
  // The 24th hour reaches exactly 86400 seconds since the check, the boundary case above, so the
  // second check goes out.
  scheduler.advance(3600);
  ASSERT_TRUE(waitUntil([&] { return requestsFor(kManifestPath) == 2 && !manager->busy(); }));
  // Draining events after the second check would show a duplicate schedule from the double start
  // as a third request.
  drainEvents();
  EXPECT_EQ(requestsFor(kManifestPath), 2u) << "one schedule only";

  // Switched off: the schedule keeps running but checks nothing by itself.
  manager->setAutomaticChecks(false);
  // Turning automatic checks off is stored in the preferences as well.
  EXPECT_FALSE(preferences.updateAutomaticChecks());
  scheduler.advance(3 * 86400);
  EXPECT_EQ(requestsFor(kManifestPath), 2u);
  // Switched on after more than a day: a check at once.
  manager->setAutomaticChecks(true);
  ASSERT_TRUE(waitUntil([&] { return requestsFor(kManifestPath) == 3 && !manager->busy(); }));
}

// ---------------------------------------------------------------------------
// Check

TEST_F(UpdateManagerTest, CheckOutcomesAndTheirTexts) {
  // A second key whose signatures must be rejected because the bundle carries the other public
  // key.
  const auto other = vostrand::Ed25519PrivateKey::generate();
  const auto archive = candidateArchive(6, &bundleKey);
  // Every manifest carries the real archive's hash, so only the field under test differs between
  // cases.
  const std::string sha = vostrand::UpdateArchive::sha256(archive);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString status;
    bool available;
  };
  // Serves a manifest's JSON as a plain body, for targets reached only through a redirect.
  const auto manifestReply = [&](const UpdateManifest& m) {
    HTTPSReply reply;
    reply.body = m.toJSON().dump();
    return reply;
  };
  const std::vector<Case> cases{
      {"a newer build", [&] { serveManifest(signedManifest(6, sha, archiveURL(6))); },
       L10n::tr("update.available"), true},
      {"the running build", [&] { serveManifest(signedManifest(5, sha, archiveURL(5))); },
       L10n::tr("update.current"), false},
      {"an older build", [&] { serveManifest(signedManifest(4, sha, archiveURL(4))); },
       L10n::tr("update.current"), false},
      {"a manifest of exactly 16384 bytes", [&] { serveManifest(signedManifest(6, sha, archiveURL(6)), 16384); },
       L10n::tr("update.available"), true},
      {"a manifest of 16385 bytes", [&] { serveManifest(signedManifest(6, sha, archiveURL(6)), 16385); },
       text(UpdateError::invalidFeed), false},
      {"signed with another key", [&] { serveManifest(signedManifest(6, sha, archiveURL(6), &other)); },
       text(UpdateError::invalidSignature), false},
      {"a damaged field", [&] {
         // Swapping the first hash character between 'a' and 'b' always changes it, whatever it
         // was, so the signed bytes no longer match the signature.
         auto m = signedManifest(6, sha, archiveURL(6));
         m.sha256[0] = m.sha256[0] == 'a' ? 'b' : 'a';
         serveManifest(m);
       }, text(UpdateError::invalidSignature), false},
      {"a system that is too old", [&] { serveManifest(signedManifest(6, sha, archiveURL(6), nullptr, "13.0")); },
       text(UpdateError::unsupportedSystem), false},
      {"an archive address over http", [&] { serveManifest(signedManifest(6, sha, "http://127.0.0.1/a.zip")); },
       text(UpdateError::invalidFeed), false},
      {"status 404", [&] { serve(kManifestPath, reply(404, "gone")); }, text(UpdateError::invalidFeed), false},
      {"status 500", [&] { serve(kManifestPath, reply(500, "{}")); }, text(UpdateError::invalidFeed), false},
      {"not JSON", [&] { serve(kManifestPath, reply(200, "<html>")); }, L10n::tr("update.check.failed"),
       false},
      {"JSON without the manifest's keys", [&] { serve(kManifestPath, reply(200, "[1, 2]")); },
       L10n::tr("update.check.failed"), false},
      {"a redirect to another https address", [&] {
         // A redirect to another https path on the same server is followed, while an http target
         // or a redirect back to itself ends as an invalid feed, so the number of redirects is
         // limited.
         serve(kManifestPath, redirect(302, server.url("/elsewhere/manifest.json")));
         serve("/elsewhere/manifest.json", manifestReply(signedManifest(6, sha, archiveURL(6))));
       }, L10n::tr("update.available"), true},
      {"a relative redirect", [&] {
         serve(kManifestPath, redirect(301, "/moved.json"));
         serve("/moved.json", manifestReply(signedManifest(6, sha, archiveURL(6))));
       }, L10n::tr("update.available"), true},
      {"a redirect to http", [&] {
         serve(kManifestPath, redirect(302, "http://127.0.0.1:" + std::to_string(server.port()) + "/m.json"));
       }, text(UpdateError::invalidFeed), false},
      {"endless redirects", [&] { serve(kManifestPath, redirect(307, kManifestPath)); },
       text(UpdateError::invalidFeed), false},
  };
  // One manager serves all cases. The last check is cleared before each case, so the check on its
  // value shows this case's outcome alone.
  makeManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    preferences.removeObject(PreferenceKey::updateLastCheck);
    c.arrange();
    check();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(manager->available().has_value(), c.available);
    EXPECT_FALSE(manager->busy());
    // Only the two success texts count as a successful check. Unparseable JSON gives "check
    // failed", while HTTP errors and broken rules give an invalid feed.
    const bool succeeded = c.status == L10n::tr("update.available") || c.status == L10n::tr("update.current");
    EXPECT_EQ(preferences.updateLastCheck() != 0, succeeded) << "only a successful check is remembered";
  }
  const auto targets = server.targets();
  // The relative Location was resolved against the feed's server and fetched exactly once.
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/moved.json"), 1);
}

TEST_F(UpdateManagerTest, TheKeyComesFromTheBundleAndMustBe32Bytes) {
  const auto archive = candidateArchive(6, &bundleKey);
  publish(6, archive);
  // A missing key, one that is not Base64, and one that decodes to 31 bytes each make the check
  // fail as a bad signature, although the manifest itself is correctly signed.
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(), std::optional<std::string>("not base64!"),
        std::optional<std::string>(vostrand::Base64::encode(vostrand::Bytes(31, 7)))}) {
    // The Info values are copied, changed and written back before a new manager is built, so each
    // key case starts from the same bundle.
    auto values = bundleInfoValues(installed);
    if (key) values["PMUpdatePublicKey"] = *key;
    else values.erase("PMUpdatePublicKey");
    writeInfoPlist(installed, values);
    makeManager();
    check();
    EXPECT_EQ(status(), text(UpdateError::invalidSignature));
  }
}

TEST_F(UpdateManagerTest, FeedAddressesThatBreakTheHttpsRule) {
  setInfoValue(installed, "PMUpdateFeedURL", "http://127.0.0.1:" + std::to_string(server.port()) + kManifestPath);
  makeManager();
  // An http feed still counts as due; only the check itself refuses it.
  EXPECT_TRUE(manager->isDue());
  // A silent check on a forbidden feed sets no status. A visible one says an https feed is
  // required, and neither reaches the server or records a check.
  check(true);
  EXPECT_FALSE(manager->status()) << "a silent check changes nothing";
  EXPECT_FALSE(manager->busy());
  check(false);
  EXPECT_EQ(status(), L10n::tr("update.feed.required"));
  EXPECT_TRUE(server.targets().empty());
  EXPECT_EQ(preferences.updateLastCheck(), 0);

  // Outside a bundle there is no feed; the version and build are the ones built in.
  environment.bundle.reset();
  // Without a bundle the manager falls back to the compiled-in version and build, and the summary
  // joins them with a middle dot.
  makeManager();
  EXPECT_TRUE(manager->feedURL().isEmpty());
  EXPECT_EQ(manager->version(), QStringLiteral(PELMORA_VERSION));
  EXPECT_EQ(manager->build(), QStringLiteral(PELMORA_BUILD_NUMBER).toLongLong());
  EXPECT_EQ(manager->summary(), QStringLiteral(PELMORA_VERSION " \u00B7 " PELMORA_BUILD_NUMBER));

  // No feed key at all: the built-in address.
  auto values = bundleInfoValues(installed);
  // Removing the feed key, not emptying it, selects the built-in feed address. Version 1.0 and
  // build 5 are then read from the installed bundle.
  values.erase("PMUpdateFeedURL");
  writeInfoPlist(installed, values);
  environment.bundle = installed;
  EXPECT_EQ(makeManager().feedURL(), QString::fromLatin1(UpdateManager::builtInFeedURL));
  EXPECT_EQ(manager->version(), QStringLiteral("1.0"));
  EXPECT_EQ(manager->build(), 5);
}

TEST_F(UpdateManagerTest, AFailedSilentCheckClearsTheAvailableUpdateAndTheStatus) {
  publish(6, candidateArchive(6, &bundleKey));
  makeManager();
  check(true);
  ASSERT_TRUE(manager->available());
  EXPECT_EQ(manager->summary(), L10n::tr("update.available"));
  // A 503 on the next silent check drops the offer and the status, so the summary falls back to
  // the plain version and build.
  serve(kManifestPath, reply(503, ""));
  check(true);
  EXPECT_FALSE(manager->available());
  EXPECT_FALSE(manager->status());
  EXPECT_EQ(manager->summary(), QStringLiteral("1.0 \u00B7 5"));
}

TEST_F(UpdateManagerTest, ARequestWhileBusyIsIgnored) {
  const auto archive = candidateArchive(6, &bundleKey);
  const auto manifest = publish(6, archive);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HTTPSReply held;
  held.body = manifest.toJSON().dump();
  // The reply blocks for up to ten seconds on the shared future before it is sent, which keeps the
  // first check busy while the other calls are made.
  held.before = [released] { released.wait_for(std::chrono::seconds(10)); };
  serve(kManifestPath, held);

  makeManager();
  bool first = false;
  bool second = false;
  // While the first check is busy, a second check gets its callback at once, and download and
  // install do nothing. After the release there is still only one manifest request.
  manager->check(false, [&] { first = true; });
  ASSERT_TRUE(manager->busy());
  manager->check(false, [&] { second = true; });
  manager->download(false);
  manager->install();
  EXPECT_TRUE(second) << "answered at once";
  EXPECT_FALSE(first);
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return first; }));
  EXPECT_EQ(requestsFor(kManifestPath), 1u);
  EXPECT_EQ(status(), L10n::tr("update.available"));
}

TEST_F(UpdateManagerTest, AServerThatGoesQuietTimesOut) {
  // A reply that sends filler bytes and then stalls. With a 300 ms feed timeout the check ends
  // with the network-timeout text.
  HTTPSReply quiet;
  quiet.fillerBytes = 100;
  quiet.stall = true;
  serve(kManifestPath, quiet);
  environment.feedTimeout = std::chrono::milliseconds(300);
  makeManager();
  check();
  EXPECT_EQ(status(), L10n::tr("update.network.timeout"));

  // A server whose certificate the trusted authorities did not sign.
  environment.feedTimeout = std::chrono::seconds(5);
  // Without the trusted certificates the test server's certificate is not accepted, and the check
  // reports an insecure network.
  environment.trustedCertificates.reset();
  makeManager();
  publish(6, candidateArchive(6, &bundleKey));
  check();
  EXPECT_EQ(status(), L10n::tr("update.network.insecure"));
}

// ---------------------------------------------------------------------------
// Download

TEST_F(UpdateManagerTest, DownloadsTheVerifiedArchiveIntoDownloads) {
  const auto archive = candidateArchive(6, &bundleKey);
  publish(6, archive);
  makeManager();
  // Downloading before any check sets no status, because there is nothing to download.
  download();
  EXPECT_FALSE(manager->status()) << "nothing to download yet";
  check();

  // Downloading with true reveals the file, and the reveal is recorded in revealed. The file lands
  // in downloads, named with the version, the build and eight uppercase hex digits.
  download(true);
  ASSERT_TRUE(manager->downloadedURL());
  const fs::path first = *manager->downloadedURL();
  EXPECT_EQ(status(), L10n::tr("update.downloaded"));
  EXPECT_EQ(first.parent_path(), downloads);
  EXPECT_TRUE(QString::fromStdString(first.filename().string())
                  .contains(QRegularExpression(QStringLiteral("^Pelmora-1\\.1-6-[0-9A-F]{8}\\.zip$"))))
      << first;
  EXPECT_EQ(readTextFile(first), readTextFile(archive));
  EXPECT_EQ(revealed, std::vector<fs::path>{first});

  // A second download without revealing makes a separate file and leaves the reveal list at one.
  download(false);
  ASSERT_TRUE(manager->downloadedURL());
  EXPECT_NE(*manager->downloadedURL(), first);
  EXPECT_EQ(downloadedFiles().size(), 2u) << "two files, and nothing else";
  EXPECT_EQ(revealed.size(), 1u);

  // A later check that offers the same update keeps the latest download.
  const fs::path second = *manager->downloadedURL();
  // A check that offers the same update again keeps the latest download, not the first.
  check();
  EXPECT_EQ(manager->downloadedURL(), second);
  EXPECT_EQ(downloadedFiles().size(), 2u);
}

TEST_F(UpdateManagerTest, ChecksKeepTheDownloadWhileTheSameUpdateIsOffered) {
  const std::string archiveTarget = "/downloads/pelmora/Pelmora-6.zip";
  const auto archive = candidateArchive(6, &bundleKey);
  publish(6, archive);
  makeManager();
  check();
  download();
  ASSERT_TRUE(manager->downloadedURL()) << status().toStdString();
  const fs::path downloaded = *manager->downloadedURL();

  // The daily checks, one of them failing on the way, find the same update.
  check(true);
  EXPECT_EQ(manager->downloadedURL(), downloaded);
  // A failed check drops the offer. The next successful check for the same build and archive picks
  // up the same download again.
  serve(kManifestPath, reply(503, "busy"));
  check(true);
  ASSERT_FALSE(manager->available());
  publish(6, archive);
  check(true);
  EXPECT_EQ(manager->downloadedURL(), downloaded);

  // The install reuses the kept file: the archive was fetched only once, and one file remains in
  // downloads.
  updateAndRestart();
  EXPECT_EQ(terminations, 1) << status().toStdString();
  EXPECT_EQ(requestsFor(archiveTarget), 1u) << "installed from the first download";
  EXPECT_EQ(downloadedFiles().size(), 1u);

  // Another build on offer, the same build with another archive, or none,
  // makes the download of no use (the file stays).
  const std::string otherHash = vostrand::UpdateArchive::sha256(candidateArchive(7, &bundleKey));
  // Each offer case first republishes build 6 and downloads afresh, then changes the offer. Any
  // other offer makes the manager forget the download, but the file itself is not deleted.
  const struct {
    const char* offer;
    std::function<void()> publishIt;
  } offers[] = {
      {"another build", [&] { publish(7, candidateArchive(7, &bundleKey)); }},
      {"the same build with another archive",
       [&] { serveManifest(signedManifest(6, otherHash, archiveURL(6))); }},
      {"none", [&] { serveManifest(signedManifest(5, vostrand::UpdateArchive::sha256(archive), archiveURL(5))); }},
  };
  for (const auto& offer : offers) {
    SCOPED_TRACE(offer.offer);
    publish(6, archive);
    check(true);
    download();
    ASSERT_TRUE(manager->downloadedURL());
    const fs::path current = *manager->downloadedURL();
    offer.publishIt();
    check(true);
    EXPECT_FALSE(manager->downloadedURL());
    EXPECT_TRUE(fs::exists(current));
  }
}

TEST_F(UpdateManagerTest, RefusedDownloadsLeaveNothingBehind) {
  const auto archive = candidateArchive(6, &bundleKey);
  const auto size = fs::file_size(archive);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString status;
  };
  const std::string archiveTarget = "/downloads/pelmora/Pelmora-6.zip";
  const std::vector<Case> cases{
      {"one byte over the size limit", [&] { environment.archiveSizeLimit = size - 1; },
       text(UpdateError::downloadFailed)},
      {"a changed byte", [&] {
         std::string bytes = readTextFile(archive);
         // Flipping the lowest bit of the middle byte keeps the size but changes the hash, so the
         // download is refused as a checksum mismatch.
         bytes[bytes.size() / 2] ^= 1;
         serve(archiveTarget, reply(200, bytes));
       }, text(UpdateError::checksumMismatch)},
      {"an empty archive", [&] { serve(archiveTarget, reply(200, "")); }, text(UpdateError::downloadFailed)},
      {"status 404", [&] { serve(archiveTarget, reply(404, "gone")); }, text(UpdateError::downloadFailed)},
      {"a redirect to http", [&] {
         serve(archiveTarget, redirect(302, "http://127.0.0.1:" + std::to_string(server.port()) + "/a.zip"));
       }, text(UpdateError::downloadFailed)},
      {"a server that goes quiet", [&] {
         HTTPSReply quiet;
         quiet.fillerBytes = 1000;
         quiet.stall = true;
         serve(archiveTarget, quiet);
         environment.downloadTimeout = std::chrono::milliseconds(300);
       }, L10n::tr("update.network.timeout")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit and the timeout are reset before each case, because some cases change them.
    environment.archiveSizeLimit = UpdateManager::maximumArchiveSize;
    environment.downloadTimeout = std::chrono::seconds(5);
    publish(6, archive);
    c.arrange();
    // The manager is built after arrange, so each case's environment changes apply to it.
    makeManager();
    check();
    ASSERT_TRUE(manager->available());
    download();
    EXPECT_EQ(status(), c.status);
    EXPECT_FALSE(manager->downloadedURL());
    EXPECT_TRUE(manager->available()) << "kept for another try";
    // A refused download leaves no partial file in downloads, while the offer stays for another
    // try.
    EXPECT_EQ(downloadedFiles(), std::vector<std::string>{});
  }

  // Exactly at the limit is accepted.
  environment.archiveSizeLimit = size;
  publish(6, archive);
  makeManager();
  check();
  download();
  EXPECT_EQ(status(), L10n::tr("update.downloaded"));
}

// ---------------------------------------------------------------------------
// Installation

TEST_F(UpdateManagerTest, RefusedUpdatesLeaveNothingStaged) {
  const auto other = vostrand::Ed25519PrivateKey::generate();
  const auto nothing = [] {};
  struct Case {
    const char* what;
    std::function<fs::path()> archive;
    QString status;
    std::function<void()> beforeInstall;
  };
  const std::vector<Case> cases{
      {"a name with ..", [&] { return candidateArchive(6, &bundleKey, {{"Pelmora.app/../evil", ArchiveEntry::file, "x", 0644}}); },
       text(UpdateInstallationError::invalidBundle), nothing},
      {"an absolute name", [&] {
         return candidateArchive(6, &bundleKey, {{(dir.path() / "evil").string(), ArchiveEntry::file, "x", 0644}});
       }, text(UpdateInstallationError::invalidBundle), nothing},
      {"a link out of the bundle", [&] {
         return candidateArchive(6, &bundleKey, {{"Pelmora.app/Contents/evil", ArchiveEntry::symlink, "../../..", 0777}});
       }, text(UpdateInstallationError::invalidBundle), nothing},
      {"no bundle in the archive", [&] {
         const fs::path empty = dir.path() / "empty.zip";
         writeZip(empty, {{"Other.app", ArchiveEntry::directory, "", 0755}});
         return empty;
       }, text(UpdateInstallationError::invalidBundle), nothing},
      {"signed by another key", [&] { return candidateArchive(6, &other); },
       text(UpdateInstallationError::signatureMismatch), nothing},
      {"unsigned", [&] { return candidateArchive(6, nullptr); }, text(UpdateInstallationError::signatureMismatch), nothing},
      {"a bundle of another build than the manifest's", [&] { return candidateArchive(7, &bundleKey); },
       text(UpdateInstallationError::invalidBundle), nothing},
      {"a download changed after it was verified", [&] { return candidateArchive(6, &bundleKey); },
       text(UpdateError::checksumMismatch), [&] {
         // Changing the last byte after the download was verified shows that installing checks the
         // archive's hash again.
         std::string bytes = readTextFile(*manager->downloadedURL());
         bytes.back() ^= 1;
         writeTextFile(*manager->downloadedURL(), bytes);
       }},
      {"a download deleted before installing", [&] { return candidateArchive(6, &bundleKey); },
       L10n::tr("update.file.failed", QString::fromLocal8Bit(std::strerror(ENOENT))),
       [&] { fs::remove(*manager->downloadedURL()); }},
  };
  // One snapshot taken before all cases: every refused install must leave the installed bundle
  // exactly as it was.
  const auto before = treeSnapshot(installed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(6, c.archive());
    makeManager();
    check();
    download();
    ASSERT_TRUE(manager->downloadedURL()) << status().toStdString();
    // The hook runs between download and install, so it can tamper with or delete the verified
    // file.
    if (c.beforeInstall) c.beforeInstall();
    install();
    EXPECT_EQ(status(), c.status);
    // Nothing stays beside the installed bundle, no staging directory or anything else.
    EXPECT_EQ(besideInstalled(), std::vector<std::string>{}) << "no staging directory stays";
    EXPECT_EQ(treeSnapshot(installed), before);
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(manager->busy());
    EXPECT_TRUE(manager->available() && manager->downloadedURL()) << "kept for another try";
  }
}

// What the check verified is verified again when installing: a system or an
// update key that changed since then stops the installation before anything
// is staged.
TEST_F(UpdateManagerTest, TheInstallStepVerifiesTheManifestAgain) {
  std::optional<UpdateManifest::SystemVersion> system = UpdateManifest::SystemVersion{12, 0, 0};
  // The system version is read through a closure over the local variable, so a case can lower it
  // after the check has passed.
  environment.systemVersion = [&system] { return system; };
  const auto other = vostrand::Ed25519PrivateKey::generate();
  struct Case {
    const char* what;
    std::function<void()> change;
    QString status;
  };
  const std::vector<Case> cases{
      {"a system below the manifest's minimum", [&] { system = UpdateManifest::SystemVersion{11, 9, 9}; },
       text(UpdateError::unsupportedSystem)},
      {"another update key in the installed bundle", [&] {
         // The bundle is re-signed with the same bundle key, so its own signature stays valid
         // while its update key differs from the one the manifest was checked with.
         setInfoValue(installed, "PMUpdatePublicKey", vostrand::Base64::encode(other.publicKey().raw()));
         vostrand::BundleSignature::sign(installed, bundleKey);
       }, text(UpdateError::invalidSignature)},
  };
  const auto archive = candidateArchive(6, &bundleKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The system version and a fresh build-5 bundle are restored before each case, undoing the
    // previous case's change.
    system = UpdateManifest::SystemVersion{12, 0, 0};
    makeInstalled(5);
    publish(6, archive);
    makeManager();
    check();
    download();
    ASSERT_TRUE(manager->downloadedURL()) << status().toStdString();
    c.change();
    install();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(besideInstalled(), std::vector<std::string>{}) << "nothing staged";
    EXPECT_EQ(terminations, 0) << "nothing handed over";
    EXPECT_TRUE(manager->available() && manager->downloadedURL()) << "kept for another try";
  }
}

TEST_F(UpdateManagerTest, AFolderWhereBundlesCannotBeSwappedIsRefusedBeforeTheHandOver) {
  // A file system without a one-step swap (NFS, FAT): the updater would refuse
  // it after the restart, so the manager finds out first.
  class NoSwap : public vostrand::UpdateInstallation::FileOperations {
   public:
    // Every swap fails with invalid_argument, which the manager reports as a folder that cannot be
    // written.
    void exchange(const fs::path& first, const fs::path& second) const override {
      throw fs::filesystem_error("cannot swap", first, second, std::make_error_code(std::errc::invalid_argument));
    }
  } noSwap;
  // The manager probes the swap with these file operations before staging, so nothing is left
  // behind and nothing is handed over.
  environment.files = &noSwap;
  const auto before = treeSnapshot(installed);
  publish(6, candidateArchive(6, &bundleKey));
  makeManager();
  check();
  updateAndRestart();
  EXPECT_EQ(status(), text(UpdateInstallationError::notWritable));
  EXPECT_EQ(besideInstalled(), std::vector<std::string>{}) << "no staging directory stays";
  EXPECT_EQ(treeSnapshot(installed), before);
  EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateManagerTest, ABundleThatIsNoAppBundleIsNotReplaced) {
  const fs::path bare = applications / "Pelmora";
  // A bundle without the .app suffix is refused before any staging. Only the bundle itself stays
  // in its folder.
  makeInstalled(5, bare);
  environment.bundle = bare;
  publish(6, candidateArchive(6, &bundleKey));
  makeManager();
  check();
  updateAndRestart();
  EXPECT_EQ(status(), text(UpdateInstallationError::notWritable));
  EXPECT_EQ(besideInstalled(), std::vector<std::string>{"Pelmora"}) << "no staging directory made";
  EXPECT_EQ(terminations, 0);
}

// The whole road on loopback: check, download, stage, hand over to the real
// pelmora-updater, which swaps the bundles once the "application" (a child
// process standing in for it) has quit, and starts the new one.
TEST_F(UpdateManagerTest, UpdatesEndToEnd) {
  // This installed bundle carries the real updater program, which performs the swap.
  makeInstalled(5, {}, PELMORA_UPDATER_PROGRAM);
  // The forked child only pauses and stands for the running application; its pid tells the updater
  // which process must exit first.
  const pid_t application = ::fork();
  if (application == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(application, 0);
  environment.processId = application;
  std::vector<std::string> staged;
  fs::path staging;
  // Runs at the termination step. It records the staging directory's entries while they still
  // exist, then stops the child and reaps it with waitpid so the updater sees it gone. The loop
  // keeps the last name beside the bundle as the staging directory.
  onTerminate = [&] {
    for (const auto& name : besideInstalled()) staging = applications / name;
    for (const auto& entry : fs::directory_iterator(staging)) staged.push_back(entry.path().filename().string());
    std::sort(staged.begin(), staged.end());
    ::kill(application, SIGTERM);
    int status = 0;
    ::waitpid(application, &status, 0);
  };

  publish(6, candidateArchive(6, &bundleKey));
  makeManager();
  check();
  ASSERT_TRUE(manager->available()) << status().toStdString();
  updateAndRestart();
  ASSERT_EQ(terminations, 1) << status().toStdString();
  // Handing over to the updater leaves the status at "downloaded".
  EXPECT_EQ(status(), L10n::tr("update.downloaded")) << "the hand-over changes no status";
  EXPECT_TRUE(QString::fromStdString(staging.filename().string()).startsWith(QStringLiteral(".Pelmora-update-")));
  // The staging directory holds the new bundle, the updater and the archive, and only its owner
  // may enter it (0700).
  EXPECT_EQ(staged, (std::vector<std::string>{"Pelmora.app", "pelmora-updater", "update.zip"}));
  EXPECT_EQ(fs::status(staging).permissions() & fs::perms::all, fs::perms(0700));

  // The new bundle's start is seen through the marker file's first line.
  EXPECT_EQ(waitForLines(marker, 1), "new\n") << "the new bundle was started";
  // The updater removes staging once it is done, so the wait allows ten seconds before checking
  // that build 6, signed with the bundle key, is installed and no previous.app is left.
  ASSERT_TRUE(waitUntil([&] { return !fs::exists(staging); }, std::chrono::seconds(10)));
  EXPECT_EQ(bundleInfoValues(installed)["CFBundleVersion"], "6");
  const auto signer = vostrand::BundleSignature::verify(installed);
  ASSERT_TRUE(signer);
  EXPECT_EQ(*signer, bundleKey.publicKey());
  EXPECT_EQ(besideInstalled(), std::vector<std::string>{}) << "neither staging nor previous.app";
}

TEST(UpdateTexts, EveryUpdateErrorHasAText) {
  // Each of the five languages must have a string table with an entry for every check and
  // installation error's description key.
  for (const char* code : {"nl", "en", "fr", "de", "es"}) {
    const auto* table = L10n::table(QString::fromLatin1(code));
    ASSERT_NE(table, nullptr);
    for (auto kind : {UpdateError::invalidFeed, UpdateError::invalidManifest, UpdateError::invalidSignature,
                      UpdateError::unsupportedSystem, UpdateError::downloadFailed, UpdateError::checksumMismatch}) {
      EXPECT_TRUE(table->contains(QString::fromUtf8(UpdateError::description(kind))))
          << code << ": " << UpdateError::description(kind);
    }
    for (auto kind : {UpdateInstallationError::invalidBundle, UpdateInstallationError::signatureMismatch,
                      UpdateInstallationError::notWritable}) {
      EXPECT_TRUE(table->contains(QString::fromUtf8(UpdateInstallationError::description(kind))))
          << code << ": " << UpdateInstallationError::description(kind);
    }
  }
}

// pelmora-updater, which has no string tables, writes "install-error.txt"
// with the application's own sentences for the same failures.
TEST(UpdateTexts, TheUpdaterWritesTheApplicationsSentences) {
  // Wraps an error as the updater would catch it and returns the updater's sentence for a
  // language, for comparison with L10n's own translation.
  const auto updaterText = [](auto error, const QString& code) {
    return QString::fromStdString(InstallErrorText::describe(std::make_exception_ptr(error), code.toStdString()));
  };
  // The cause is built from EIO, matching the io_error code of the filesystem error below, so the
  // updater passes the system's error text as the argument.
  const QString cause = QString::fromLocal8Bit(std::strerror(EIO));
  for (const QString& code : AppLanguage::supported()) {
    SCOPED_TRACE(code.toStdString());
    for (auto kind : {UpdateInstallationError::invalidBundle, UpdateInstallationError::signatureMismatch,
                      UpdateInstallationError::notWritable}) {
      EXPECT_EQ(updaterText(UpdateInstallationError(kind), code),
                L10n::translate(code, QString::fromUtf8(UpdateInstallationError::description(kind)), {}));
    }
    EXPECT_EQ(updaterText(fs::filesystem_error("cannot swap", std::make_error_code(std::errc::io_error)), code),
              L10n::translate(code, QStringLiteral("update.file.failed"), {cause}));
    // Any other exception, here bad_alloc, falls back to the general "install failed" sentence.
    EXPECT_EQ(updaterText(std::bad_alloc(), code), L10n::translate(code, QStringLiteral("update.install.failed"), {}));
  }
}
