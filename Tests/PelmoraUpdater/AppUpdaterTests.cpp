/*
 * Tests AppUpdater::run, which replaces an installed bundle with a staged candidate: argument
 * checks, waiting for the application's process to end, bundle and signature checks, the error
 * file written in the interface language, relaunching, and recovery after a run stopped part way
 * through the swap. The fixture builds real signed bundles and a staging directory, and wraps
 * probe, sleep and launch to count calls and record launches while still doing the real work.
 * Stops are made by forking a child that exits with a fixed status inside a file operation or a
 * launch, after which the parent checks what is left on disk. InstallErrorText's language choice
 * and failure texts are tested at the end.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PelmoraUpdater/AppUpdater.h"
#include "PelmoraUpdater/InstallErrorText.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/UpdateInstallation.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

using namespace pelmora;
using namespace pelmora::testing;
using vostrand::Ed25519PrivateKey;
using vostrand::UpdateInstallationError;
namespace fs = std::filesystem;

namespace {

// The error file's text for a failure in the language the tests run the updater in.
std::string text(UpdateInstallationError::Case kind) {
  // Wraps the error in an exception_ptr and describes it in "nl", the language the fixture's
  // environment.language reports.
  return InstallErrorText::describe(std::make_exception_ptr(UpdateInstallationError(kind)), "nl");
}

// Carries out the file operations and ends the process (as a kill would) right
// after the chosen one; `stopInRemove` ends it as the backup is about to go.
class StoppingFileOperations : public vostrand::UpdateInstallation::FileOperations {
 public:
  // The child in the swap test exits with run's status plus 10, and the parent asserts this value
  // to show the chosen stop point was reached.
  static constexpr int stoppedStatus = 99;
  // Matched against the count after it is incremented (1, 2, ...), so 0 never matches and turns
  // stopping off.
  int stopAfter = 0;
  bool stopInRemove = false;

  void move(const fs::path& from, const fs::path& to) const override {
    // The real operation finishes before stepDone, so a stop after step n leaves that step
    // complete on disk.
    FileOperations::move(from, to);
    stepDone();
  }
  void exchange(const fs::path& first, const fs::path& second) const override {
    FileOperations::exchange(first, second);
    stepDone();
  }
  void removeAll(const fs::path& path) const override {
    // Exits before anything is removed, leaving the backup in place.
    if (stopInRemove) ::_exit(stoppedStatus);
    FileOperations::removeAll(path);
  }

 private:
  void stepDone() const {
    // Moves and exchanges share one count; removeAll is not counted.
    if (++steps_ == stopAfter) ::_exit(stoppedStatus);
  }
  // Mutable because the overrides are const.
  mutable int steps_ = 0;
};

// An installed bundle (build 5, "old") and a staging directory beside it as the
// application leaves it: the candidate (build 6, "new"), the archive and the
// updater's own copy. Both bundles append their label to `marker` when started.
class AppUpdaterTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  fs::path installed = dir.path() / "Pelmora.app";
  // Beside the installed bundle and starting with a dot; the failure cases below show that a
  // staging directory in another parent or without the dot is refused.
  fs::path staging = dir.path() / ".Pelmora-update-0C7F0E52-4D6B-4F43-9B43-2A4E3C1B9D10";
  fs::path candidate = staging / "Pelmora.app";
  fs::path marker = dir.path() / "marker";
  // Where a failed run writes its reason.
  fs::path errorFile = staging / "install-error.txt";
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();

  // Starts from the system environment; SetUp then wraps or replaces the parts the tests watch.
  AppUpdater::Environment environment = AppUpdater::Environment::system();
  std::vector<fs::path> launches;
  int probes = 0;
  int sleeps = 0;

  void SetUp() override {
    // Both bundles are signed with the same key, so the candidate passes the signature check
    // unless a test changes it.
    makeTestBundle(installed, {5, "old", marker}, &key);
    fs::create_directory(staging);
    fs::permissions(staging, fs::perms(0700));
    makeTestBundle(candidate, {6, "new", marker}, &key);
    writeTextFile(staging / "update.zip", "archive");
    writeTextFile(staging / "pelmora-updater", "copy");

    // 120 attempts with 5 ms pauses: about 0.6 seconds of sleeping before a process counts as
    // never quitting.
    environment.waitAttempts = 120;
    environment.waitInterval = std::chrono::milliseconds(5);
    // The earlier probe is captured and still called, so the count is added without changing the
    // answer.
    auto probe = environment.probe;
    environment.probe = [this, probe](pid_t pid) {
      ++probes;
      return probe(pid);
    };
    environment.sleep = [this](std::chrono::milliseconds duration) {
      ++sleeps;
      std::this_thread::sleep_for(duration);
    };
    environment.launch = [this](const fs::path& bundle) {
      launches.push_back(bundle);
      // Records the bundle, then really launches it, so the started bundle writes its label to the
      // marker.
      vostrand::UpdateInstallation::launch(bundle);
    };
    // Fixed to "nl", matching text() above.
    environment.language = [] { return std::string("nl"); };
  }

  int run(const std::vector<std::string>& arguments) { return AppUpdater::run(arguments, environment); }
  // Staging, installed, pid and build, in that order; the default build "6" is the candidate's.
  std::vector<std::string> arguments(pid_t pid, const std::string& build = "6") const {
    return {staging.string(), installed.string(), std::to_string(pid), build};
  }
  // The build is the bundle's CFBundleVersion.
  std::string buildOf(const fs::path& bundle) { return bundleInfoValues(bundle)["CFBundleVersion"]; }
};

}  // namespace

TEST_F(AppUpdaterTest, InstallsRelaunchesAndCleansUp) {
  // A staging path with a trailing slash and a pid prefixed with "+" are still accepted.
  const auto status = run({staging.string() + "/", installed.string(), "+" + std::to_string(endedProcessId()), "6"});
  EXPECT_EQ(status, AppUpdater::succeeded);
  EXPECT_EQ(buildOf(installed), "6");
  EXPECT_TRUE(vostrand::BundleSignature::verify(installed));
  // Success removes the staging directory, including the candidate's former contents and the
  // backup.
  EXPECT_FALSE(fs::exists(staging)) << "staging directory, previous.app and all";
  EXPECT_EQ(launches, std::vector<fs::path>{installed});
  EXPECT_EQ(waitForLines(marker, 1), "new\n");
}

TEST_F(AppUpdaterTest, WaitsForTheApplicationToQuit) {
  // A real process that ends once the updater has started waiting for it:
  // it reads until the updater's first pause closes the pipe.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t application = ::fork();
  if (application == 0) {
    ::close(pipe[1]);
    char byte;
    // The child blocks until the write end is closed; EINTR makes it read again, and any other
    // result lets it exit.
    while (::read(pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(pipe[0]);
  environment.sleep = [this, end = pipe[1]](std::chrono::milliseconds duration) {
    // The first pause closes the write end, so the child ends only after the updater has probed it
    // once and started waiting.
    if (sleeps++ == 0) ::close(end);
    std::this_thread::sleep_for(duration);
  };
  // Reaping in a thread lets the child's pid go away once it exits; an unreaped child stays a
  // zombie that still answers a signal-0 probe.
  std::thread reaper([application] {
    int status = 0;
    ::waitpid(application, &status, 0);
  });
  const auto status = run(arguments(application));
  // If the updater never paused, the write end is closed here so the child and the reaper can end.
  if (sleeps == 0) ::close(pipe[1]);  // it never waited: let the process go all the same
  reaper.join();
  EXPECT_EQ(status, AppUpdater::succeeded);
  EXPECT_GT(sleeps, 0);
  EXPECT_EQ(buildOf(installed), "6");
  EXPECT_EQ(waitForLines(marker, 1), "new\n");
}

// Every case is refused before anything is touched: no tree change, no probe and no launch show
// that checking the arguments comes before waiting.
TEST_F(AppUpdaterTest, UnusableCommandLinesTouchNothing) {
  const std::string pid = std::to_string(endedProcessId());
  const std::string s = staging.string();
  const std::string i = installed.string();
  // Wrong argument counts; pids 1, 0, negative, empty, a bare "+", trailing letters, a leading
  // space and 2147483648 (one past the 32-bit signed maximum); builds that are not numbers, empty,
  // or 9223372036854775808 (one past the 64-bit signed maximum); and paths that do not exist.
  const std::vector<std::vector<std::string>> cases{
      {},
      {s, i, pid},
      {s, i, pid, "6", "extra"},
      {s, i, "1", "6"},
      {s, i, "0", "6"},
      {s, i, "-7", "6"},
      {s, i, "", "6"},
      {s, i, "+", "6"},
      {s, i, "42a", "6"},
      {s, i, " 42", "6"},
      {s, i, "2147483648", "6"},
      {s, i, pid, "abc"},
      {s, i, pid, ""},
      {s, i, pid, "9223372036854775808"},
      {"/nonexistent/.Pelmora-update-x", "/nonexistent/Pelmora.app", "1", "6"},
  };
  const auto before = treeSnapshot(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    EXPECT_EQ(run(c), AppUpdater::unusableCommandLine);
  }
  EXPECT_EQ(treeSnapshot(dir.path()), before);
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(launches.empty());
}

TEST_F(AppUpdaterTest, RelativePathsWithoutACurrentDirectoryFailCleanly) {
  // The arguments are accepted; that they name nothing is a failed run, not a crash.
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child's current directory is removed, so the relative paths below resolve against
    // nothing; 100 marks a failed setup.
    if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(100);
    // As in the program: an exception that escapes the run ends the process.
    const auto runOnce = [&]() noexcept {
      return run({staging.filename().string(), "Pelmora.app", std::to_string(endedProcessId()), "6"});
    };
    ::_exit(runOnce());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), AppUpdater::failed);
  // The installed bundle is still build 5.
  EXPECT_EQ(buildOf(installed), "5");
}

TEST_F(AppUpdaterTest, FailuresLeaveTheReasonAndReopenTheInstalledApplication) {
  const auto otherKey = Ed25519PrivateKey::generate();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<std::vector<std::string>(pid_t)> arguments;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"invalid bundle", [&] { fs::remove(candidate / "Contents/Info.plist"); }, nullptr,
       text(UpdateInstallationError::invalidBundle)},
      {"build other than expected", [] {}, [&](pid_t pid) { return arguments(pid, "-3"); },
       text(UpdateInstallationError::invalidBundle)},
      {"signature mismatch", [&] { vostrand::BundleSignature::sign(candidate, otherKey); }, nullptr,
       text(UpdateInstallationError::signatureMismatch)},
      {"staging directory in another parent", [] {}, [&](pid_t pid) {
         // An empty staging directory of the same name under another parent.
         const fs::path elsewhere = dir.path() / "elsewhere";
         fs::create_directories(elsewhere / staging.filename());
         return std::vector<std::string>{(elsewhere / staging.filename()).string(), installed.string(),
                                         std::to_string(pid), "6"};
       }, text(UpdateInstallationError::invalidBundle)},
      {"staging name without the leading dot", [&] { fs::rename(staging, dir.path() / "Pelmora-update-1"); },
       [&](pid_t pid) {
         return std::vector<std::string>{(dir.path() / "Pelmora-update-1").string(), installed.string(),
                                         std::to_string(pid), "6"};
       }, text(UpdateInstallationError::invalidBundle)},
      {"backup path taken", [&] { fs::create_directory(staging / "previous.app"); }, nullptr,
       text(UpdateInstallationError::notWritable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, including the directories two cases make, before SetUp
    // rebuilds the fixture.
    fs::remove_all(installed);
    fs::remove_all(staging);
    fs::remove_all(dir.path() / "elsewhere");
    fs::remove_all(dir.path() / "Pelmora-update-1");
    fs::remove(marker);
    launches.clear();
    SetUp();
    c.change();
    const auto args = c.arguments ? c.arguments(endedProcessId()) : arguments(endedProcessId());
    // Cases that move the staging directory write their error file there, so it is read from the
    // path actually passed.
    const fs::path usedStaging = args[0];
    const auto installedBefore = treeSnapshot(installed);

    EXPECT_EQ(run(args), AppUpdater::failed);
    EXPECT_EQ(readTextFile(usedStaging / "install-error.txt"), c.expected);
    EXPECT_EQ(treeSnapshot(installed), installedBefore);
    EXPECT_TRUE(fs::exists(usedStaging)) << "the staging directory stays for inspection";
    EXPECT_EQ(launches, std::vector<fs::path>{installed});
    EXPECT_EQ(waitForLines(marker, 1), "old\n");
  }
}

TEST_F(AppUpdaterTest, RestoresTheOldBundleWhenTheNewOneCannotStart) {
  // Signed as it is, but the system cannot execute it.
  writeTextFile(candidate / "Contents/MacOS/Pelmora", "#!/nonexistent/interpreter\n");
  vostrand::BundleSignature::sign(candidate, key);
  const auto installedBefore = treeSnapshot(installed);
  const auto candidateBefore = treeSnapshot(candidate);

  EXPECT_EQ(run(arguments(endedProcessId())), AppUpdater::failed);
  EXPECT_EQ(readTextFile(errorFile), text(UpdateInstallationError::invalidBundle));
  EXPECT_EQ(treeSnapshot(installed), installedBefore);
  // The candidate is back in staging unchanged and no backup remains, so both swaps were undone.
  EXPECT_EQ(treeSnapshot(candidate), candidateBefore);
  EXPECT_FALSE(fs::exists(staging / "previous.app"));
  EXPECT_EQ(launches, (std::vector<fs::path>{installed, installed})) << "the new bundle, then the old one again";
  EXPECT_EQ(waitForLines(marker, 1), "old\n");
}

TEST_F(AppUpdaterTest, AnApplicationThatDoesNotQuitKeepsItsInstallation) {
  // Three attempts; the pid passed below is this test's own process, which never ends.
  environment.waitAttempts = 3;
  const auto before = treeSnapshot(installed);
  // This test process is the application that never quits.
  EXPECT_EQ(run(arguments(::getpid())), AppUpdater::failed);
  EXPECT_EQ(readTextFile(errorFile), text(UpdateInstallationError::appStillRunning));
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(probes, 4) << "three probes with a sleep after each, and one more";
  EXPECT_EQ(treeSnapshot(installed), before);
  EXPECT_TRUE(launches.empty()) << "no second instance beside the running one";
}

TEST_F(AppUpdaterTest, AProcessThatCannotBeProbedCountsAsRunning) {
  environment.waitAttempts = 2;
  // Every probe answers EPERM; with 2 attempts this gives 3 probes and the run still ends in
  // appStillRunning.
  environment.probe = [this](pid_t) {
    ++probes;
    return EPERM;
  };
  EXPECT_EQ(run(arguments(endedProcessId())), AppUpdater::failed);
  EXPECT_EQ(readTextFile(errorFile), text(UpdateInstallationError::appStillRunning));
  EXPECT_EQ(probes, 3);
  EXPECT_TRUE(launches.empty());
}

TEST_F(AppUpdaterTest, AnEarlyFailureStillWaitsBeforeReopening) {
  // The location check fails before the wait; the application has not quit.
  environment.waitAttempts = 2;
  // Named without the leading dot, so the location check fails.
  const fs::path wrong = dir.path() / "Pelmora-update-x";
  fs::create_directory(wrong);
  EXPECT_EQ(run({wrong.string(), installed.string(), std::to_string(::getpid()), "6"}), AppUpdater::failed);
  EXPECT_EQ(readTextFile(wrong / "install-error.txt"), text(UpdateInstallationError::invalidBundle));
  // With 2 attempts, 3 probes show that the full wait ran after the failure.
  EXPECT_EQ(probes, 3) << "the wait ran after the failure";
  EXPECT_TRUE(launches.empty());

  // Once the application has gone, the same failure reopens it.
  probes = 0;
  EXPECT_EQ(run({wrong.string(), installed.string(), std::to_string(endedProcessId()), "6"}), AppUpdater::failed);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(launches, std::vector<fs::path>{installed});
}

TEST_F(AppUpdaterTest, ASecondFailureReplacesTheErrorFile) {
  // Longer than the new text, so a new text written over the start of the old file would leave the
  // old tail behind.
  writeTextFile(errorFile, "an earlier failure that was much longer than this one");
  fs::remove(candidate / "Contents/Info.plist");
  EXPECT_EQ(run(arguments(endedProcessId())), AppUpdater::failed);
  EXPECT_EQ(readTextFile(errorFile), text(UpdateInstallationError::invalidBundle));
  for (const auto& entry : fs::directory_iterator(staging)) {
    // A temporary file beside the error file would start with this prefix.
    EXPECT_FALSE(entry.path().filename().string().starts_with("install-error.txt."))
        << "no temporary file is left behind";
  }
}

TEST_F(AppUpdaterTest, WithoutAnInstalledBundleNothingIsReopened) {
  // With no bundle at the installed path there is nothing to reopen.
  fs::rename(installed, dir.path() / "Moved.app");
  EXPECT_EQ(run(arguments(endedProcessId())), AppUpdater::failed);
  EXPECT_EQ(readTextFile(errorFile), text(UpdateInstallationError::invalidBundle));
  EXPECT_TRUE(launches.empty());
}

// The swap ended at every point where a kill can land: the installed path
// holds a complete bundle each time, neither bundle is lost, and the next run
// of the updater leaves a complete bundle installed and started.
TEST_F(AppUpdaterTest, ASwapEndedAtAnyStepLeavesAnApplicationThatStarts) {
  struct Case {
    const char* name;
    // Counts the same file operations StoppingFileOperations counts; 0 means no stop from a file
    // operation.
    int stopAfter;  // file operations of the swap: 1 swaps the bundles, 2 moves the old one to the backup
    bool stopInLaunch;
    bool stopInRemove;
    bool failLaunch;  // the launch fails, so that 3 swaps back and 4 moves the new bundle back
    std::string installedBuild;
  };
  const std::vector<Case> cases{
      {"after the swap", 1, false, false, false, "6"},
      {"after the old bundle became the backup", 2, false, false, false, "6"},
      {"while launching", 0, true, false, false, "6"},
      {"while removing the backup", 0, false, true, false, "6"},
      {"after swapping back a bundle that did not start", 3, false, false, true, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed);
    fs::remove_all(staging);
    fs::remove(marker);
    launches.clear();
    SetUp();

    // Forked so that the _exit calls end the child, not the test process.
    const pid_t child = ::fork();
    if (child == 0) {
      StoppingFileOperations files;
      files.stopAfter = c.stopAfter;
      files.stopInRemove = c.stopInRemove;
      // Changes only the child's copy of the environment; the parent's keeps the real file
      // operations and launch.
      environment.files = &files;
      environment.launch = [&](const fs::path&) {
        if (c.stopInLaunch) ::_exit(StoppingFileOperations::stoppedStatus);
        // Throwing makes the launch fail, so the updater swaps the bundles back, as the failLaunch
        // note describes.
        if (c.failLaunch) throw UpdateInstallationError(UpdateInstallationError::invalidBundle);
      };
      ::_exit(run(arguments(endedProcessId())) + 10);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), StoppingFileOperations::stoppedStatus) << "the run did not reach that point";

    // The installed path must verify with the fixture's key whichever step the stop came after.
    const auto signer = vostrand::BundleSignature::verify(installed);
    ASSERT_TRUE(signer) << "no complete bundle at the installed path";
    EXPECT_EQ(*signer, key.publicKey());
    EXPECT_EQ(buildOf(installed), c.installedBuild);
    std::set<std::string> builds;
    // The builds are collected from whichever of the three places still hold a bundle.
    for (const auto& bundle : {installed, candidate, staging / "previous.app"}) {
      if (fs::exists(bundle)) builds.insert(buildOf(bundle));
    }
    EXPECT_EQ(builds, (std::set<std::string>{"5", "6"})) << "both bundles are still there";

    // The next run of the updater finds the installed bundle complete: it has
    // nothing to swap and starts what is installed.
    EXPECT_EQ(run(arguments(endedProcessId())), AppUpdater::failed);
    EXPECT_TRUE(vostrand::BundleSignature::verify(installed));
    EXPECT_EQ(buildOf(installed), c.installedBuild);
    EXPECT_EQ(launches, std::vector<fs::path>{installed});
    // The label written to the marker must match the build left installed: "new" for 6, "old" for
    // 5.
    EXPECT_EQ(waitForLines(marker, 1), c.installedBuild == "6" ? "new\n" : "old\n");
  }
}

// A swap of two renames that ended between them (as earlier updaters could)
// left no installed bundle and the old one as "previous.app": the next run
// puts it back and then carries out the update it was given.
TEST_F(AppUpdaterTest, TheNextRunPutsBackALonePreviousApp) {
  // The old bundle sits alone as previous.app and nothing is at the installed path.
  fs::rename(installed, staging / "previous.app");
  EXPECT_EQ(run(arguments(endedProcessId())), AppUpdater::succeeded);
  EXPECT_EQ(buildOf(installed), "6");
  EXPECT_TRUE(vostrand::BundleSignature::verify(installed));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(launches, std::vector<fs::path>{installed});
  EXPECT_EQ(waitForLines(marker, 1), "new\n");
}

TEST(InstallErrorText, FollowsTheApplicationsLanguage) {
  TemporaryDirectory dir;
  const fs::path home = dir.path() / "home";
  const fs::path elsewhere = dir.path() / "config";
  // Writes <configuration>/Pelmora/preferences.json with the given text.
  const auto preferences = [&](const fs::path& configuration, const std::string& json) {
    fs::create_directories(configuration / "Pelmora");
    writeTextFile(configuration / "Pelmora" / "preferences.json", json);
  };
  struct Case {
    const char* name;
    std::optional<std::string> preferences;  // the file's text under ~/.config
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  // Shows the order of choice: a valid preference for an interface language wins, then LANGUAGE,
  // LC_ALL, LC_MESSAGES and LANG. For "pt_BR::de" the unsupported pt_BR and the empty entry give
  // way to de. In the last case XDG_CONFIG_HOME names a directory with no preferences yet, so
  // home's "de" is not read and LANG's es wins.
  const std::vector<Case> cases{
      {"the preference", R"({"appearance": "dark", "language": "de"})", {{"LANG", "fr_FR.UTF-8"}}, "de"},
      {"the preference \"system\"", R"({"language": "system"})", {{"LANG", "fr_FR.UTF-8"}}, "fr"},
      {"no preferences file", std::nullopt, {{"LANG", "es_ES.UTF-8"}}, "es"},
      {"a preference of no interface language", R"({"language": "pt"})", {{"LANG", "fr_FR.UTF-8"}}, "en"},
      {"a preference that is no text", R"({"language": 3})", {{"LANG", "es_ES.UTF-8"}}, "es"},
      {"a preferences file that is no JSON", "{language", {{"LANG", "nl_NL.UTF-8"}}, "nl"},
      {"LANGUAGE before the locale", std::nullopt, {{"LANGUAGE", "pt_BR::de"}, {"LANG", "fr_FR.UTF-8"}}, "de"},
      {"LC_ALL before LC_MESSAGES", std::nullopt,
       {{"LC_ALL", "nl_NL.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "nl"},
      {"LC_MESSAGES before LANG", std::nullopt, {{"LC_MESSAGES", "de_AT.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "de"},
      {"a locale with a modifier", std::nullopt, {{"LANG", "de_DE@euro"}}, "de"},
      {"the C locale", std::nullopt, {{"LANG", "C.UTF-8"}}, "en"},
      {"nothing set", std::nullopt, {}, "en"},
      {"XDG_CONFIG_HOME before ~/.config", R"({"language": "de"})",
       {{"XDG_CONFIG_HOME", elsewhere.string()}, {"LANG", "es_ES.UTF-8"}}, "es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::create_directories(home);
    if (c.preferences) preferences(home / ".config", *c.preferences);
    auto variables = c.environment;
    // HOME always points at the temporary home, so the real user's configuration is never read.
    variables["HOME"] = home.string();
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = variables.find(name);
      return found == variables.end() ? nullptr : found->second.c_str();
    };
    // The lookup stands in for the process environment: a name missing from the map gives null.
    EXPECT_EQ(InstallErrorText::interfaceLanguage(lookup), c.expected);
  }

  // XDG_CONFIG_HOME holds the preferences when it is set.
  preferences(elsewhere, R"({"language": "fr"})");
  const std::map<std::string, std::string> variables{{"HOME", home.string()}, {"XDG_CONFIG_HOME", elsewhere.string()}};
  EXPECT_EQ(InstallErrorText::interfaceLanguage([&](const char* name) -> const char* {
              const auto found = variables.find(name);
              return found == variables.end() ? nullptr : found->second.c_str();
            }),
            "fr");
}

// Covers the installation errors, a filesystem error, a system error and an unrelated exception;
// "pt" is no interface language, so the last text is English.
TEST(InstallErrorText, SaysWhatFailedInTheGivenLanguage) {
  const auto describe = [](auto error, const char* language) {
    return InstallErrorText::describe(std::make_exception_ptr(error), language);
  };
  // The filesystem error carries io_error, whose message is the one strerror gives for EIO, and
  // that message appears in the expected text.
  const std::string cause = std::strerror(EIO);
  const fs::filesystem_error fileError("cannot swap", "/a", "/b", std::make_error_code(std::errc::io_error));
  const std::system_error processError(EAGAIN, std::generic_category(), "cannot start a process");
  EXPECT_EQ(describe(UpdateInstallationError(UpdateInstallationError::invalidBundle), "de"),
            "Das Update enthält keine gültige neuere Pelmora-App.");
  EXPECT_EQ(describe(UpdateInstallationError(UpdateInstallationError::appStillRunning), "fr"),
            "Pelmora n’a pas pu être fermé. L’installation existante est conservée.");
  EXPECT_EQ(describe(UpdateInstallationError(UpdateInstallationError::notWritable), "nl"),
            "Installeer Pelmora in een map waarin je kunt schrijven en probeer opnieuw.");
  EXPECT_EQ(describe(fileError, "es"), "No se pudo leer o escribir un archivo de la actualización (" + cause + ").");
  EXPECT_EQ(describe(processError, "en"), "Pelmora could not be started (" + std::string(std::strerror(EAGAIN)) + ").");
  EXPECT_EQ(describe(std::bad_alloc(), "de"), "Die Installation des Updates ist fehlgeschlagen.");
  EXPECT_EQ(describe(UpdateInstallationError(UpdateInstallationError::signatureMismatch), "pt"),
            "The update's code signature differs from this installation's.");
}

#ifdef PELMORA_UPDATER_PROGRAM
// The program itself, as the application starts it.
TEST_F(AppUpdaterTest, ProgramInstallsAndExitsWithItsStatus) {
  auto runProgram = [](const std::vector<std::string>& args) {
    // argv[0] is the program's path, followed by the arguments and a terminating null pointer.
    std::vector<char*> argv{const_cast<char*>(PELMORA_UPDATER_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 when the program was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const auto before = treeSnapshot(dir.path());
  // A pid of 1 and a too-short command line both end with exit status 2 and change nothing in the
  // tree.
  EXPECT_EQ(runProgram({staging.string(), installed.string(), "1", "6"}), 2);
  EXPECT_EQ(runProgram({staging.string()}), 2);
  EXPECT_EQ(treeSnapshot(dir.path()), before);

  // A real run exits with 0, installs build 6 and starts it.
  EXPECT_EQ(runProgram(arguments(endedProcessId())), 0);
  EXPECT_EQ(buildOf(installed), "6");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(waitForLines(marker, 1), "new\n");
}

// The program reads the language where the application keeps it, from the
// environment the application hands down.
TEST_F(AppUpdaterTest, ProgramWritesTheErrorInTheApplicationsLanguage) {
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".config" / "Pelmora");
  writeTextFile(home / ".config" / "Pelmora" / "preferences.json", R"({"language": "de"})");
  struct Case {
    std::vector<std::string> environment;
    std::string expected;
  };
  // The first HOME has preferences with "de", which win over LANG; the second has none, so
  // LANGUAGE's es wins over LANG's fr.
  const std::vector<Case> cases{
      {{"HOME=" + home.string(), "LANG=fr_FR.UTF-8"}, "Das Update enthält keine gültige neuere Pelmora-App."},
      {{"HOME=" + (dir.path() / "nobody").string(), "LANGUAGE=es", "LANG=fr_FR.UTF-8"},
       "La actualización no contiene una app de Pelmora válida y más reciente."},
  };
  // Without the candidate's Info.plist each run fails with invalidBundle, whose text shows the
  // language chosen.
  fs::remove(candidate / "Contents/Info.plist");
  for (const auto& c : cases) {
    const std::vector<std::string> args{PELMORA_UPDATER_PROGRAM, staging.string(), installed.string(),
                                        std::to_string(endedProcessId()), "6"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child gets only the case's variables and none of the test process's environment.
    std::vector<char*> envp;
    for (const auto& e : c.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), AppUpdater::failed);
    EXPECT_EQ(readTextFile(errorFile), c.expected);
  }
}
#endif
