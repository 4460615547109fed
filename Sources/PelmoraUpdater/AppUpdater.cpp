#include "PelmoraUpdater/AppUpdater.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "PelmoraUpdater/InstallErrorText.h"
#include "VostrandCore/Update/UpdateInstallation.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

namespace pelmora::AppUpdater {

namespace fs = std::filesystem;
using vostrand::UpdateInstallationError;

namespace {

constexpr const char* errorFileName = "install-error.txt";

// A decimal integer: optional "+" or "-", then one or more ASCII digits, nothing else.
template <typename Integer>
std::optional<Integer> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string signedText = (negative ? "-" : "") + std::string(text);
  Integer value{};
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// The path made absolute against the current directory, with "." and ".."
// resolved by name and no trailing separator. Without a current directory a
// relative path stays relative: it then names nothing, and the run fails.
fs::path directoryPath(const std::string& argument) {
  const fs::path given = argument.empty() ? fs::path(".") : fs::path(argument);
  std::error_code error;
  fs::path path = fs::absolute(given, error);
  if (error) path = given;
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// Replaces the file in one step, so that a reader never sees half a text.
void writeErrorFile(const fs::path& staging, const std::string& text) {
  std::string pattern = (staging / (std::string(errorFileName) + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool complete = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!complete || ::rename(pattern.c_str(), (staging / errorFileName).c_str()) != 0) ::unlink(pattern.c_str());
}

}  // namespace

Environment Environment::system() {
  Environment environment;
  environment.probe = [](pid_t pid) { return ::kill(pid, 0) == 0 ? 0 : errno; };
  environment.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  environment.launch = [](const fs::path& bundle) { vostrand::UpdateInstallation::launch(bundle); };
  environment.language = [] { return InstallErrorText::interfaceLanguage(::getenv); };
  return environment;
}

int run(const std::vector<std::string>& arguments, const Environment& environment) {
  if (arguments.size() != 4) return unusableCommandLine;
  const auto pid = parseInteger<std::int32_t>(arguments[2]);
  if (!pid || *pid <= 1) return unusableCommandLine;
  const auto expectedBuild = parseInteger<std::int64_t>(arguments[3]);
  if (!expectedBuild) return unusableCommandLine;

  const fs::path staging = directoryPath(arguments[0]);
  const fs::path installed = directoryPath(arguments[1]);
  const fs::path candidate = staging / "Pelmora.app";

  // Waits for the application's process to end; true once it has.
  const auto applicationHasQuit = [&] {
    for (int attempt = 0; attempt < environment.waitAttempts; ++attempt) {
      if (environment.probe(*pid) == ESRCH) break;
      environment.sleep(environment.waitInterval);
    }
    return environment.probe(*pid) == ESRCH;
  };
  std::optional<bool> quit;  // none until the wait has run

  const auto& files = *environment.files;
  try {
    if (staging.parent_path() != installed.parent_path() ||
        !staging.filename().string().starts_with(vostrand::UpdateInstallation::stagingPrefix)) {
      throw UpdateInstallationError(UpdateInstallationError::invalidBundle);
    }
    vostrand::UpdateInstallation::restoreInterruptedSwap(installed, files);
    quit = applicationHasQuit();
    if (!*quit) throw UpdateInstallationError(UpdateInstallationError::appStillRunning);
    vostrand::UpdateInstallation::validate(candidate, installed, *expectedBuild);
    vostrand::UpdateInstallation::replace(candidate, installed, staging / vostrand::UpdateInstallation::backupName,
                                          environment.launch, files);
  } catch (...) {
    const std::string language = environment.language ? environment.language() : std::string("en");
    writeErrorFile(staging, InstallErrorText::describe(std::current_exception(), language));
    // Reopening the installed application while it still runs would start a
    // second instance beside it; wait for it first, as the swap would have.
    if (!quit) quit = applicationHasQuit();
    struct stat info {};
    if (*quit && ::lstat(installed.c_str(), &info) == 0) {
      try {
        environment.launch(installed);
      } catch (...) {
        // Nothing more can be done; the reason is in the error file.
      }
    }
    return failed;
  }

  std::error_code ignored;
  fs::remove_all(staging, ignored);
  return succeeded;
}

}  // namespace pelmora::AppUpdater
