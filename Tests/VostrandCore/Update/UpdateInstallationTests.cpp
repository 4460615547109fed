/*
 * Tests UpdateInstallation on real bundles in a temporary directory. validate() compares a staged
 * candidate with the installed bundle: identifier, executable, build numbers, update key, program
 * modes and signer. It throws an UpdateInstallationError whose kind tells structural problems from
 * signature ones, and it changes nothing. replace() checks paths and writability, swaps the
 * candidate in, moves the old bundle to the backup path and launches, reversing its steps on
 * failure; FailingFileOperations injects those failures. restoreInterruptedSwap(), canSwapIn(),
 * launch() and the error texts follow.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/OtherUser.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/UpdateInstallation.h"

using namespace vostrand;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// Passes only if action throws an UpdateInstallationError of the expected kind. Returning is a
// failure, and any other exception escapes to the test.
void expectCase(const std::function<void()>& action, UpdateInstallationError::Case expected) {
  try {
    action();
    ADD_FAILURE() << "no error";
  } catch (const UpdateInstallationError& error) {
    EXPECT_EQ(error.kind(), expected) << error.what();
  }
}

// An installed bundle (build 5) and a candidate (build 6) in a staging
// directory beside it, both signed with the same key.
class UpdateInstallationTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  fs::path installed = dir.path() / "Pelmora.app";
  // Carries the .Pelmora-update- prefix of the installer's staging folders; the restore test shows
  // backups are sought only in folders named this way.
  fs::path staging = dir.path() / ".Pelmora-update-0C7F0E52-4D6B-4F43-9B43-2A4E3C1B9D10";
  fs::path candidate = staging / "Pelmora.app";
  fs::path backup = staging / "previous.app";
  fs::path marker = dir.path() / "marker";
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();

  void SetUp() override {
    // Build 5 is installed and build 6 staged, with the same key and the same fourth value, so
    // validate() passes until a case changes something.
    makeTestBundle(installed, {5, "old", marker, "dXBkYXRl"}, &key);
    fs::create_directory(staging);
    makeTestBundle(candidate, {6, "new", marker, "dXBkYXRl"}, &key);
  }

  // 6 is the build the candidate must carry.
  void validate() { UpdateInstallation::validate(candidate, installed, 6); }
};

// Fails the chosen step of replace() (a swap or a move, counted together) and
// records every step.
class FailingFileOperations : public UpdateInstallation::FileOperations {
 public:
  int failStep = 0;  // 1-based number of the step that fails; 0 for none
  // The error code the failing step reports; the swap-refusal test sets the codes renameat2 gives
  // for an unsupported exchange.
  std::errc failure = std::errc::io_error;
  // Makes removeAll() throw, to test a backup that cannot be deleted.
  bool failRemove = false;
  // False makes the writability check fail whatever the real permissions are.
  bool parentWritable = true;
  // Counts move() and exchange() calls; mutable because every override is const.
  mutable int steps = 0;

  bool isWritableDirectory(const fs::path& path) const override {
    return parentWritable && FileOperations::isWritableDirectory(path);
  }
  void move(const fs::path& from, const fs::path& to) const override {
    step(from, to);
    FileOperations::move(from, to);
  }
  void exchange(const fs::path& first, const fs::path& second) const override {
    step(first, second);
    FileOperations::exchange(first, second);
  }
  void removeAll(const fs::path& path) const override {
    if (failRemove) throw fs::filesystem_error("injected", path, std::make_error_code(std::errc::io_error));
    FileOperations::removeAll(path);
  }

 private:
  void step(const fs::path& from, const fs::path& to) const {
    // The count rises first, so steps are numbered from 1. The throw comes before the real
    // operation runs, so the failing step itself leaves the files untouched.
    if (++steps == failStep) throw fs::filesystem_error("injected", from, to, std::make_error_code(failure));
  }
};

std::string buildOf(const fs::path& bundle) { return bundleInfoValues(bundle)["CFBundleVersion"]; }

}  // namespace

TEST_F(UpdateInstallationTest, AcceptsANewerBuildBySameSigner) {
  EXPECT_NO_THROW(validate());
  // A sign before the build number is part of the number's form.
  setInfoValue(candidate, "CFBundleVersion", "+6");
  // Info.plist changed, so the bundle must be signed again to stay valid.
  BundleSignature::sign(candidate, key);
  EXPECT_NO_THROW(validate());
}

// Dropping the update key from both bundles is accepted, while dropping it from the candidate
// alone is refused below.
TEST_F(UpdateInstallationTest, AcceptsUpdateKeyAbsentFromBoth) {
  for (const auto& bundle : {installed, candidate}) {
    auto values = bundleInfoValues(bundle);
    values.erase("PMUpdatePublicKey");
    writeInfoPlist(bundle, values);
    BundleSignature::sign(bundle, key);
  }
  EXPECT_NO_THROW(validate());
}

TEST_F(UpdateInstallationTest, ReadsBinaryPropertyLists) {
  plist_t root = plist_new_dict();
  // Copies every Info.plist value as a string into a libplist dictionary, then writes it in binary
  // format in place of the XML file.
  for (const auto& [k, v] : bundleInfoValues(candidate)) plist_dict_set_item(root, k.c_str(), plist_new_string(v.c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  writeTextFile(candidate / "Contents/Info.plist", std::string(data, length));
  // plist_to_bin allocates data, which the caller must free.
  free(data);
  plist_free(root);
  BundleSignature::sign(candidate, key);
  EXPECT_NO_THROW(validate());
}

// Each case starts from a fresh SetUp and applies one change. validate() must then throw the given
// kind while the whole directory tree stays exactly as it was.
TEST_F(UpdateInstallationTest, RefusesEveryBadCandidateAndChangesNothing) {
  const auto otherKey = Ed25519PrivateKey::generate();
  struct Case {
    const char* name;
    std::function<void()> change;
    bool resign;  // sign the changed bundles again, so that only the change itself can be refused
    UpdateInstallationError::Case expected;
  };
  const std::vector<Case> cases{
      {"candidate is a link to a valid bundle", [&] {
         fs::rename(candidate, staging / "Real.app");
         fs::create_directory_symlink(staging / "Real.app", candidate);
       }, false, UpdateInstallationError::invalidBundle},
      {"candidate is a file", [&] { fs::remove_all(candidate); writeTextFile(candidate, "x"); }, false,
       UpdateInstallationError::invalidBundle},
      {"candidate lacks its property list", [&] { fs::remove(candidate / "Contents/Info.plist"); }, true,
       UpdateInstallationError::invalidBundle},
      {"candidate property list unreadable", [&] { writeTextFile(candidate / "Contents/Info.plist", "<plist"); }, true,
       UpdateInstallationError::invalidBundle},
      {"candidate property list is an array", [&] {
         writeTextFile(candidate / "Contents/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
       }, true, UpdateInstallationError::invalidBundle},
      {"installed bundle lacks its property list", [&] { fs::remove(installed / "Contents/Info.plist"); }, true,
       UpdateInstallationError::invalidBundle},
      {"other identifier", [&] { setInfoValue(candidate, "CFBundleIdentifier", "org.example.Other"); }, true,
       UpdateInstallationError::invalidBundle},
      {"identifier of another type", [&] {
         std::string text = readTextFile(candidate / "Contents/Info.plist");
         // 36 is the length of that string element, so exactly it is replaced by an integer
         // element under the same key.
         text.replace(text.find("<string>org.pelmora.Pelmora</string>"), 36, "<integer>1</integer>");
         writeTextFile(candidate / "Contents/Info.plist", text);
       }, true, UpdateInstallationError::invalidBundle},
      {"installed under another identifier", [&] { setInfoValue(installed, "CFBundleIdentifier", "org.example.Other"); },
       true, UpdateInstallationError::invalidBundle},
      {"other executable name", [&] { setInfoValue(candidate, "CFBundleExecutable", "pelmora"); }, true,
       UpdateInstallationError::invalidBundle},
      {"build other than expected", [&] { setInfoValue(candidate, "CFBundleVersion", "7"); }, true,
       UpdateInstallationError::invalidBundle},
      {"build with a leading space", [&] { setInfoValue(candidate, "CFBundleVersion", " 6"); }, true,
       UpdateInstallationError::invalidBundle},
      {"empty build", [&] { setInfoValue(candidate, "CFBundleVersion", ""); }, true,
       UpdateInstallationError::invalidBundle},
      {"installed build equal", [&] { setInfoValue(installed, "CFBundleVersion", "6"); }, true,
       UpdateInstallationError::invalidBundle},
      {"installed build higher", [&] { setInfoValue(installed, "CFBundleVersion", "9"); }, true,
       UpdateInstallationError::invalidBundle},
      {"installed build unreadable", [&] { setInfoValue(installed, "CFBundleVersion", "5a"); }, true,
       UpdateInstallationError::invalidBundle},
      {"different update key", [&] { setInfoValue(candidate, "PMUpdatePublicKey", "b3RoZXI="); }, true,
       UpdateInstallationError::invalidBundle},
      {"update key dropped", [&] {
         auto values = bundleInfoValues(candidate);
         values.erase("PMUpdatePublicKey");
         writeInfoPlist(candidate, values);
       }, true, UpdateInstallationError::invalidBundle},
      {"non-executable program", [&] { fs::permissions(candidate / "Contents/MacOS/Pelmora", fs::perms(0644)); }, true,
       UpdateInstallationError::invalidBundle},
      {"missing program", [&] { fs::remove(candidate / "Contents/MacOS/Pelmora"); }, true,
       UpdateInstallationError::invalidBundle},
      {"non-executable updater", [&] { fs::permissions(candidate / "Contents/MacOS/pelmora-updater", fs::perms(0644)); },
       true, UpdateInstallationError::invalidBundle},
      {"file changed after signing", [&] { writeTextFile(candidate / "Contents/Resources/agent_auth.md", "# evil\n"); },
       false, UpdateInstallationError::signatureMismatch},
      {"program changed after signing", [&] { writeTextFile(candidate / "Contents/MacOS/Pelmora", "#!/bin/sh\nexit 0\n"); },
       false, UpdateInstallationError::signatureMismatch},
      {"file added after signing", [&] { writeTextFile(candidate / "Contents/MacOS/extra", ""); }, false,
       UpdateInstallationError::signatureMismatch},
      {"file removed after signing", [&] { fs::remove(candidate / "Contents/Resources/agent_auth.md"); }, false,
       UpdateInstallationError::signatureMismatch},
      {"file re-moded after signing", [&] { fs::permissions(candidate / "Contents/MacOS/pelmora-updater", fs::perms(0775)); },
       false, UpdateInstallationError::signatureMismatch},
      {"unsigned candidate", [&] { fs::remove_all(candidate / "Contents/_CodeSignature"); }, false,
       UpdateInstallationError::signatureMismatch},
      {"candidate by another signer", [&] { BundleSignature::sign(candidate, otherKey); }, false,
       UpdateInstallationError::signatureMismatch},
      {"unsigned installed bundle", [&] { fs::remove_all(installed / "Contents/_CodeSignature"); }, false,
       UpdateInstallationError::signatureMismatch},
      {"damaged installed bundle", [&] { writeTextFile(installed / "Contents/Resources/agent_auth.md", "x"); }, false,
       UpdateInstallationError::signatureMismatch},
      {"both signed by another signer than each other", [&] { BundleSignature::sign(installed, otherKey); }, false,
       UpdateInstallationError::signatureMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both bundles and staging before SetUp undoes the last case's change, links
    // included.
    fs::remove_all(installed);
    fs::remove_all(staging);
    SetUp();
    c.change();
    if (c.resign) {
      for (const auto& bundle : {installed, candidate}) {
        // Checking symlink_status keeps a candidate that is now a link or a file from being
        // followed and signed.
        if (fs::is_directory(fs::symlink_status(bundle))) BundleSignature::sign(bundle, key);
      }
    }
    const auto before = treeSnapshot(dir.path());
    expectCase([&] { validate(); }, c.expected);
    EXPECT_EQ(treeSnapshot(dir.path()), before);
  }
}

// A candidate that does not exist is not turned into an update error: the filesystem_error reaches
// the caller with ENOENT and the candidate's path.
TEST_F(UpdateInstallationTest, MissingCandidateIsThePlatformsFileError) {
  fs::remove_all(candidate);
  try {
    validate();
    FAIL() << "no error";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), candidate);
  }
}

TEST_F(UpdateInstallationTest, ReplaceSwapsLaunchesAndDropsTheBackup) {
  std::vector<fs::path> launched;
  // The callback runs after the swap while the backup is still kept, so a launch failure can still
  // be rolled back.
  UpdateInstallation::replace(candidate, installed, backup, [&](const fs::path& bundle) {
    launched.push_back(bundle);
    EXPECT_EQ(buildOf(installed), "6") << "the new bundle is in place when it is launched";
    EXPECT_EQ(buildOf(backup), "5") << "the old one waits as the backup";
  });
  EXPECT_EQ(launched, std::vector<fs::path>{installed});
  EXPECT_EQ(buildOf(installed), "6");
  // Afterwards nothing is left at the candidate or backup path; checking symlink_status also
  // catches a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(candidate)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
}

// Each case must be refused as notWritable before any move or exchange, without launching and
// without changing the tree.
TEST_F(UpdateInstallationTest, ReplaceChecksEverythingBeforeMoving) {
  struct Case {
    const char* name;
    std::function<void(FailingFileOperations&)> change;
  };
  const std::vector<Case> cases{
      {"backup path taken", [&](FailingFileOperations&) { fs::create_directory(backup); }},
      {"backup path taken by a dangling link", [&](FailingFileOperations&) { fs::create_symlink("nowhere", backup); }},
      {"candidate missing", [&](FailingFileOperations&) { fs::rename(candidate, staging / "Elsewhere.app"); }},
      {"installed bundle missing", [&](FailingFileOperations&) { fs::rename(installed, dir.path() / "Elsewhere.app"); }},
      {"parent not writable", [&](FailingFileOperations& files) { files.parentWritable = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed);
    fs::remove_all(staging);
    // Elsewhere.app holds what the missing-bundle cases moved aside, and must go before the next
    // SetUp.
    fs::remove_all(dir.path() / "Elsewhere.app");
    SetUp();
    FailingFileOperations files;
    c.change(files);
    const auto before = treeSnapshot(dir.path());
    bool launched = false;
    expectCase([&] { UpdateInstallation::replace(candidate, installed, backup, [&](const fs::path&) { launched = true; }, files); },
               UpdateInstallationError::notWritable);
    // steps counts only moves and swaps, so zero shows the refusal came before any of them.
    EXPECT_EQ(files.steps, 0);
    EXPECT_FALSE(launched);
    EXPECT_EQ(treeSnapshot(dir.path()), before);
  }
}

TEST_F(UpdateInstallationTest, ReplaceRefusesAReadOnlyParent) {
  // The parent is writable by its owner only; the swap runs as another user,
  // in a child process when the tests run as root.
  fs::permissions(dir.path(), fs::perms(0755));
  // Runs in this process or in a child. It returns 0 for the expected notWritable refusal, 1 if
  // the replace went through, 2 for another kind, 3 for another exception, and 6 if the bundles
  // cannot even be seen.
  auto attempt = [&] {
    const auto& files = UpdateInstallation::FileOperations::system();
    if (!files.exists(candidate) || !files.exists(installed)) return 6;  // refused for the wrong reason
    try {
      UpdateInstallation::replace(candidate, installed, backup, [](const fs::path&) {});
      return 1;
    } catch (const UpdateInstallationError& error) {
      return error.kind() == UpdateInstallationError::notWritable ? 0 : 2;
    } catch (...) {
      return 3;
    }
  };
  int result = 0;
  if (::geteuid() == 0) {
    // Permissions do not stop root, so the swap runs as another user, who first needs to reach the
    // bundle.
    if (!readableBy(otherUser, installed)) {
      GTEST_SKIP() << "another user cannot reach the temporary folder " << dir.path();
    }
    result = runInChild(attempt, otherUser);
  } else {
    // Mode 0555 makes the folder read-only for its owner too. It is made writable again afterwards
    // so the temporary folder can be cleaned up.
    fs::permissions(dir.path(), fs::perms(0555));
    result = attempt();
    fs::permissions(dir.path(), fs::perms(0755));
  }
  EXPECT_EQ(result, 0);
  // Neither bundle may have moved.
  EXPECT_EQ(buildOf(installed), "5");
  EXPECT_EQ(buildOf(candidate), "6");
}

TEST_F(UpdateInstallationTest, ReplaceRestoresTheInstalledBundleWhenAStepFails) {
  const auto installedBefore = treeSnapshot(installed);
  const auto candidateBefore = treeSnapshot(candidate);

  // Step 1 swaps the candidate onto the installed path, step 2 moves the old
  // bundle from the candidate path to the backup; the launch comes third.
  struct Case {
    const char* name;
    int failStep;
    bool failLaunch;
  };
  // The fixture is reused without a reset between cases, so each case relies on the previous
  // rollback having restored both bundles.
  for (const auto& c : std::vector<Case>{{"swapping the bundles", 1, false},
                                         {"moving the old bundle to the backup", 2, false},
                                         {"launching", 0, true}}) {
    SCOPED_TRACE(c.name);
    FailingFileOperations files;
    files.failStep = c.failStep;
    int launches = 0;
    try {
      UpdateInstallation::replace(candidate, installed, backup, [&](const fs::path&) {
        ++launches;
        if (c.failLaunch) throw std::runtime_error("launch failed");
      }, files);
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
      EXPECT_FALSE(c.failLaunch);
      EXPECT_EQ(error.code(), std::errc::io_error);
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(c.failLaunch);
      EXPECT_STREQ(error.what(), "launch failed");
    }
    // A failed file step stops before the launch; a failed launch is the only case in which it
    // runs.
    EXPECT_EQ(launches, c.failLaunch ? 1 : 0);
    EXPECT_EQ(treeSnapshot(installed), installedBefore) << "the old bundle is back in place";
    EXPECT_EQ(treeSnapshot(candidate), candidateBefore) << "the new bundle is back in the staging directory";
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
  }
}

TEST_F(UpdateInstallationTest, AFileSystemThatCannotSwapIsRefusedBeforeAnythingMoves) {
  // What renameat2 answers for RENAME_EXCHANGE on NFS, FAT and the like.
  for (const auto error : {std::errc::invalid_argument, std::errc::function_not_supported}) {
    // A swap that fails with these codes changes nothing, so it must turn into notWritable with no
    // launch and no change.
    FailingFileOperations files;
    files.failStep = 1;
    files.failure = error;
    const auto before = treeSnapshot(dir.path());
    bool launched = false;
    expectCase([&] { UpdateInstallation::replace(candidate, installed, backup, [&](const fs::path&) { launched = true; }, files); },
               UpdateInstallationError::notWritable);
    EXPECT_FALSE(launched);
    EXPECT_EQ(treeSnapshot(dir.path()), before);

    // canSwapIn tries a swap inside the given folder through the operations it is passed; here the
    // injected failure makes it answer false.
    FailingFileOperations trial;
    trial.failStep = 1;
    trial.failure = error;
    const auto stagingBefore = treeSnapshot(staging);
    EXPECT_FALSE(UpdateInstallation::canSwapIn(staging, trial));
    EXPECT_EQ(treeSnapshot(staging), stagingBefore) << "the trial leaves nothing behind";
  }
  const auto stagingBefore = treeSnapshot(staging);
  // With the real operations the test's own file system can swap, and the trial still leaves
  // staging as it was.
  EXPECT_TRUE(UpdateInstallation::canSwapIn(staging));
  EXPECT_EQ(treeSnapshot(staging), stagingBefore);
}

TEST_F(UpdateInstallationTest, AFailingRollbackStepIsReportedAndStopsThere) {
  const auto installedBefore = treeSnapshot(installed);
  const auto candidateBefore = treeSnapshot(candidate);
  // Failing the launch starts the rollback, so steps 3 and 4 are its reverse swap and its move.
  auto failingLaunch = [](const fs::path&) { throw std::runtime_error("launch failed"); };

  // Step 3 would swap the old bundle back in: the new one stays installed, the
  // old one at the backup path, nothing is deleted.
  FailingFileOperations third;
  third.failStep = 3;
  EXPECT_THROW(UpdateInstallation::replace(candidate, installed, backup, failingLaunch, third), fs::filesystem_error);
  EXPECT_EQ(treeSnapshot(backup), installedBefore);
  EXPECT_EQ(treeSnapshot(installed), candidateBefore);

  // Puts the bundles back by hand for the second run: the new one to the candidate path and the
  // old one to the installed path.
  fs::rename(installed, candidate);
  fs::rename(backup, installed);

  // Step 4 would take the new bundle back to the candidate path: the old one
  // is installed again, the new one waits at the backup path.
  FailingFileOperations fourth;
  fourth.failStep = 4;
  EXPECT_THROW(UpdateInstallation::replace(candidate, installed, backup, failingLaunch, fourth), fs::filesystem_error);
  EXPECT_EQ(treeSnapshot(installed), installedBefore);
  EXPECT_EQ(treeSnapshot(backup), candidateBefore);
}

// What a swap that moved the installed bundle aside and then ended leaves: no
// installed bundle, the old one as the backup of a staging directory. Of
// several usable backups the highest build comes back, in whichever order the
// folder is listed (each pair stands both ways round in the two staging
// folders), and only from the installer's own staging folders: a bundle in
// any other folder beside the installed one may be an old version kept by
// hand, or one planted there.
TEST_F(UpdateInstallationTest, AnInterruptedSwapsBackupIsPutBackWhereNoBundleStands) {
  // A second folder with the staging prefix, searched for backups like the current one.
  const fs::path earlier = dir.path() / ".Pelmora-update-11111111-2222-3333-4444-555555555555";
  // A folder beside the installed bundle whose name lacks the staging prefix.
  const fs::path kept = dir.path() / "Pelmora-1.0";
  const fs::path elsewhere = dir.path() / "elsewhere";
  // Named like a staging folder but created as a link to elsewhere; a backup reached only through
  // it must be ignored.
  const fs::path linked = dir.path() / ".Pelmora-update-66666666-7777-8888-9999-AAAAAAAAAAAA";
  // Builds a signed bundle of the given build, then changes a file so its signature no longer
  // verifies.
  const auto damaged = [&](const fs::path& bundle, std::int64_t build) {
    makeTestBundle(bundle, {build, "damaged", marker}, &key);
    writeTextFile(bundle / "Contents/Resources/agent_auth.md", "half");
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> restoredBuild;  // none: nothing moves
  };
  const std::vector<Case> cases{
      {"a bundle stands at the installed path", [&] { makeTestBundle(backup, {4, "older", marker}, &key); },
       std::nullopt},
      {"a lone backup", [&] { fs::rename(installed, backup); }, "5"},
      {"the highest build of several, in this staging folder", [&] {
         fs::rename(installed, backup);
         fs::create_directory(earlier);
         makeTestBundle(earlier / "previous.app", {4, "older", marker}, &key);
       }, "5"},
      {"the highest build of several, in an earlier one", [&] {
         fs::create_directory(earlier);
         fs::rename(installed, earlier / "previous.app");
         makeTestBundle(backup, {4, "older", marker}, &key);
       }, "5"},
      {"a damaged backup", [&] {
         fs::rename(installed, backup);
         writeTextFile(backup / "Contents/Resources/agent_auth.md", "half");
       }, std::nullopt},
      {"a damaged higher build in an earlier staging folder", [&] {
         fs::rename(installed, backup);
         fs::create_directory(earlier);
         damaged(earlier / "previous.app", 7);
       }, "5"},
      {"a damaged higher build in this one", [&] {
         fs::create_directory(earlier);
         fs::rename(installed, earlier / "previous.app");
         damaged(backup, 7);
       }, "5"},
      {"another application's bundle", [&] {
         fs::rename(installed, backup);
         setInfoValue(backup, "CFBundleIdentifier", "org.example.Other");
         BundleSignature::sign(backup, key);
       }, std::nullopt},
      {"a backup outside a staging directory", [&] {
         fs::rename(installed, dir.path() / "previous.app");
       }, std::nullopt},
      {"a backup in another folder beside the installed bundle", [&] {
         fs::create_directory(kept);
         fs::rename(installed, kept / "previous.app");
       }, std::nullopt},
      {"a higher build in another folder beside a staging backup", [&] {
         fs::rename(installed, backup);
         fs::create_directory(kept);
         makeTestBundle(kept / "previous.app", {7, "planted", marker}, &key);
       }, "5"},
      {"a link named like a staging folder", [&] {
         fs::create_directory(elsewhere);
         fs::rename(installed, elsewhere / "previous.app");
         fs::create_directory_symlink(elsewhere, linked);
       }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears every path any case may have created before SetUp rebuilds the installed bundle and
    // the staging folder.
    for (const auto& path : {installed, staging, earlier, kept, elsewhere, linked, dir.path() / "previous.app"}) {
      fs::remove_all(path);
    }
    SetUp();
    c.arrange();
    const auto before = treeSnapshot(dir.path());
    // Returns the path of the backup it moved into place, or nothing when it leaves everything
    // alone.
    const auto restored = UpdateInstallation::restoreInterruptedSwap(installed);
    // Cases with no expected build must leave the directory tree exactly as it was.
    if (!c.restoredBuild) {
      EXPECT_FALSE(restored);
      EXPECT_EQ(treeSnapshot(dir.path()), before);
      continue;
    }
    ASSERT_TRUE(restored);
    EXPECT_EQ(buildOf(installed), *c.restoredBuild);
    EXPECT_TRUE(BundleSignature::verify(installed));
    // The chosen backup has been moved, not copied.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*restored)));
    // The restore takes only the backup; the candidate in the current staging folder is not
    // touched.
    EXPECT_EQ(buildOf(candidate), "6") << "the candidate stays where it is";
  }
}

// Failing to delete the backup after a successful swap and launch is not an error; the old bundle
// simply stays at the backup path.
TEST_F(UpdateInstallationTest, ABackupThatCannotBeRemovedDoesNotFailTheInstall) {
  FailingFileOperations files;
  files.failRemove = true;
  EXPECT_NO_THROW(UpdateInstallation::replace(candidate, installed, backup, [](const fs::path&) {}, files));
  EXPECT_EQ(buildOf(installed), "6");
  EXPECT_EQ(buildOf(backup), "5");
}

TEST_F(UpdateInstallationTest, LaunchStartsTheProgramDetached) {
  writeTextFile(installed / "Contents/MacOS/Pelmora",
                "#!/bin/sh\nawk '{print $6}' /proc/$$/stat > '" + marker.string() + "'\n");
  UpdateInstallation::launch(installed);
  const std::string session = waitForLines(marker, 1);
  ASSERT_FALSE(session.empty());
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0))) << "the program runs in a session of its own";
}

// Each program that cannot start must give invalidBundle from launch(), including a link to an
// executable file outside the bundle.
TEST_F(UpdateInstallationTest, LaunchReportsWhatCannotBeStarted) {
  const fs::path program = installed / "Contents/MacOS/Pelmora";
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The last case splits its literal after \x7F because a hex escape would otherwise swallow the E
  // that follows.
  const std::vector<Case> cases{
      {"missing", [&] { fs::remove(program); }},
      {"not executable", [&] { fs::permissions(program, fs::perms(0644)); }},
      {"a directory", [&] { fs::remove(program); fs::create_directory(program); fs::permissions(program, fs::perms(0755)); }},
      {"a link", [&] { fs::rename(program, dir.path() / "real"); fs::create_symlink(dir.path() / "real", program); }},
      {"an interpreter that does not exist", [&] { writeTextFile(program, "#!/nonexistent/sh\n"); }},
      {"no program format", [&] { writeTextFile(program, "\x7F" "ELF garbage"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed);
    fs::remove(dir.path() / "real");
    // The bundle is rebuilt without a key each round, and the change applies to the program alone.
    makeTestBundle(installed, {5, "old", marker});
    c.change();
    expectCase([&] { UpdateInstallation::launch(installed); }, UpdateInstallationError::invalidBundle);
  }
}

// Each kind maps to a fixed user-facing text that what() returns.
TEST(UpdateInstallationError, HasTheUserTexts) {
  EXPECT_STREQ(UpdateInstallationError(UpdateInstallationError::invalidBundle).what(),
               "De update bevat geen geldige nieuwere Pelmora-app.");
  EXPECT_STREQ(UpdateInstallationError(UpdateInstallationError::signatureMismatch).what(),
               "De codehandtekening van de update wijkt af van deze installatie.");
  EXPECT_STREQ(UpdateInstallationError(UpdateInstallationError::notWritable).what(),
               "Verplaats Pelmora naar een beschrijfbare map in Programma\xE2\x80\x99s en probeer opnieuw.");
  EXPECT_STREQ(UpdateInstallationError(UpdateInstallationError::appStillRunning).what(),
               "Pelmora kon niet worden afgesloten. De bestaande installatie blijft behouden.");
}
