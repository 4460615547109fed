#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Support/OtherUser.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "Support/TestPaths.h"

using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

const fs::path& installAppScript() {
  static const fs::path script = sourceDir() / "scripts" / "install-app.sh";
  return script;
}

// Runs `script` (the checkout's scripts/install-app.sh, or a copy of it) with
// the bundle, HOME set to `home`, PAM's folder `pamDir` (never the system's)
// and no XDG_DATA_HOME or PELMORA_INSTALL_DIR, as `user` when given; its exit
// status.
int installScript(const fs::path& bundle, const fs::path& home, const fs::path& pamDir,
                  std::optional<uid_t> user = std::nullopt, const fs::path& script = installAppScript()) {
  return runInChild(
      [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("PELMORA_PAM_DIR", pamDir.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("PELMORA_INSTALL_DIR");
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execlp("bash", "bash", script.c_str(), bundle.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      user);
}

// The value of a key of the desktop entry's main group, string escapes undone.
std::optional<std::string> entryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(key + "=")) continue;
    std::string value;
    for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        value.push_back(next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
      } else {
        value.push_back(line[i]);
      }
    }
    return value;
  }
  return std::nullopt;
}

// The arguments of an Exec value as a launcher splits them: "%%" is a per cent
// sign, double quotes group, and inside them a backslash takes the next " ` $ or \ literally.
std::vector<std::string> execArguments(const std::string& exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool inQuotes = false;
  bool started = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current.push_back('%');
      started = true;
      ++i;
    } else if (inQuotes && c == '\\' && i + 1 < exec.size()) {
      current.push_back(exec[++i]);
    } else if (c == '"') {
      inQuotes = !inQuotes;
      started = true;
    } else if (c == ' ' && !inQuotes) {
      if (started) arguments.push_back(current);
      current.clear();
      started = false;
    } else {
      current.push_back(c);
      started = true;
    }
  }
  if (started) arguments.push_back(current);
  return arguments;
}

}  // namespace

TEST(InstallScriptTest, InstallsTheBundleAndALauncherThatStartsIt) {
  TemporaryDirectory dir;
  // A home whose name needs every kind of quoting a desktop entry knows.
  const fs::path home = dir.path() / "home of \"me\" with $HOME `x` \\ and 100%";
  fs::create_directories(home);
  const fs::path pamDir = dir.path() / "pam.d";
  fs::create_directories(pamDir);
  const fs::path marker = dir.path() / "marker";
  const fs::path first = dir.path() / "build-5" / "Pelmora.app";
  makeTestBundle(first, {5, "five", marker});

  ASSERT_EQ(installScript(first, home, pamDir), 0);
  const fs::path installed = home / ".local" / "lib" / "pelmora" / "Pelmora.app";
  EXPECT_EQ(treeSnapshot(installed), treeSnapshot(first));
  EXPECT_TRUE(fs::is_regular_file(home / ".local/share/icons/hicolor/scalable/apps/pelmora.svg"));

  const std::string entry = readTextFile(home / ".local/share/applications/pelmora.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(entryValue(entry, "Type"), "Application");
  EXPECT_EQ(entryValue(entry, "Icon"), "pelmora");
  const auto exec = entryValue(entry, "Exec");
  ASSERT_TRUE(exec);
  const auto arguments = execArguments(*exec);
  ASSERT_EQ(arguments.size(), 1u) << *exec;
  EXPECT_EQ(arguments[0], (installed / "Contents" / "MacOS" / "Pelmora").string());
  // The launcher's program is the installed bundle's own.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(arguments[0].c_str(), arguments[0].c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(readTextFile(marker), "five\n");

  // A second install replaces the first and leaves nothing else beside it.
  const fs::path second = dir.path() / "build-6" / "Pelmora.app";
  makeTestBundle(second, {6, "six", marker});
  ASSERT_EQ(installScript(second, home, pamDir), 0);
  EXPECT_EQ(treeSnapshot(installed), treeSnapshot(second));
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(installed.parent_path())) beside.push_back(item.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Pelmora.app"});

  // Something that is no bundle is refused and changes nothing.
  EXPECT_NE(installScript(dir.path() / "nothing", home, pamDir), 0);
  EXPECT_EQ(treeSnapshot(installed), treeSnapshot(second));
}

// The bundle's PAM service goes to PAM's folder only as root, and never over
// a file that is already there.
TEST(InstallScriptTest, InstallsThePamServiceOnlyAsRootAndKeepsAnExistingOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing the PAM service needs root";
  TemporaryDirectory dir;
  const fs::path bundle = dir.path() / "build" / "Pelmora.app";
  makeTestBundle(bundle, {7, "seven", dir.path() / "marker"});
  const std::string service = readTextFile(sourceDir() / "Resources" / "PAM" / "pelmora.pam");
  writeTextFile(bundle / "Contents" / "Resources" / "pelmora.pam", service);
  const fs::path pamDir = dir.path() / "pam.d";
  fs::create_directories(pamDir);

  // A user without root rights: the application falls back to "login". That
  // user runs a copy of the script and of what it installs from the checkout,
  // in the test's folder: the checkout may be out of its reach.
  const fs::path userHome = dir.path() / "user";
  fs::create_directories(userHome);
  ASSERT_EQ(::chown(userHome.c_str(), otherUser, otherUser), 0);
  const fs::path copy = dir.path() / "checkout";
  const fs::path userScript = copy / "scripts" / "install-app.sh";
  for (const char* name : {"scripts/install-app.sh", "Resources/AppIcon/PelmoraIcon-v2.svg"}) {
    const fs::path file(name);
    fs::create_directories((copy / file).parent_path());
    fs::copy_file(sourceDir() / file, copy / file);
    fs::permissions(copy / file, fs::perms(0644));
  }
  fs::permissions(dir.path(), fs::perms(0755));
  if (!readableBy(otherUser, userScript)) {
    GTEST_SKIP() << "another user cannot reach the temporary folder " << dir.path();
  }
  ASSERT_EQ(installScript(bundle, userHome, pamDir, otherUser, userScript), 0);
  EXPECT_TRUE(fs::exists(userHome / ".local/lib/pelmora/Pelmora.app/Contents/MacOS/Pelmora"));
  EXPECT_TRUE(fs::is_empty(pamDir));

  const fs::path home = dir.path() / "root";
  fs::create_directories(home);
  ASSERT_EQ(installScript(bundle, home, pamDir), 0);
  const fs::path installed = pamDir / "pelmora";
  EXPECT_EQ(readTextFile(installed), service);
  struct stat status {};
  ASSERT_EQ(::stat(installed.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  std::vector<std::string> inPamDir;
  for (const auto& item : fs::directory_iterator(pamDir)) inPamDir.push_back(item.path().filename());
  EXPECT_EQ(inPamDir, std::vector<std::string>{"pelmora"});

  writeTextFile(installed, "auth required pam_unix.so\n");
  ASSERT_EQ(installScript(bundle, home, pamDir), 0);
  EXPECT_EQ(readTextFile(installed), "auth required pam_unix.so\n");
}
