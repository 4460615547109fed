#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Runs a second process for the tests that need one (the KeychainProbe helper,
// or a test program itself on a private keyring) and collects what it prints.
namespace pelmora::testing {

struct ProcessOutput {
  int exitCode = -1;
  std::string output;
};

inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

inline ProcessOutput runShell(const std::string& command) {
  ProcessOutput result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool commandAvailable(const char* name) {
  return runShell(std::string("command -v ") + name + " >/dev/null 2>&1").exitCode == 0;
}

// The password of the keyring that runInPrivateKeyring unlocks.
inline constexpr const char* privateKeyringPassword = "probe-keyring";

// A shell command on a private bus of its own with a fresh, unlocked
// gnome-keyring whose files live under `home`; the daemon stops with the bus.
inline ProcessOutput runInPrivateKeyring(const std::string& command, const std::filesystem::path& home) {
  for (const char* dir : {"data", "config", "cache"}) std::filesystem::create_directories(home / dir);
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  const std::string h = home.string();
  const std::string inner = std::string("eval \"$(printf %s ") + privateKeyringPassword +
                            " | gnome-keyring-daemon --unlock --components=secrets --daemonize)\"; "
                            "status=0; " +
                            command + " || status=$?; kill \"$GNOME_KEYRING_PID\" 2>/dev/null; exit $status";
  const std::string shell =
      "env -u GNOME_KEYRING_CONTROL -u DBUS_SESSION_BUS_ADDRESS HOME=" + shellQuote(h) +
      " XDG_DATA_HOME=" + shellQuote(h + "/data") + " XDG_CONFIG_HOME=" + shellQuote(h + "/config") +
      " XDG_CACHE_HOME=" + shellQuote(h + "/cache") + " XDG_RUNTIME_DIR=" + shellQuote(h + "/run") +
      " dbus-run-session -- sh -c " + shellQuote(inner) + " 2>&1";
  return runShell(shell);
}

#ifdef KEYCHAIN_PROBE
// For the tests that run the keychain probe.
inline std::string probeCommand(const std::vector<std::string>& arguments) {
  std::string command = shellQuote(KEYCHAIN_PROBE);
  for (const std::string& argument : arguments) command += " " + shellQuote(argument);
  return command;
}

// The probe on the test session's own bus and keyring.
inline ProcessOutput runProbe(const std::vector<std::string>& arguments) {
  return runShell(probeCommand(arguments) + " 2>&1");
}

// The probe on a private bus of its own on which no service is started on
// demand (one the probe serves itself is the only one); the bus's
// configuration and socket go into `directory`.
inline ProcessOutput runProbeOnBareBus(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& directory) {
  const std::filesystem::path config = directory / "bare-bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir="
                        << directory.string()
                        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  return runShell("env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session --config-file=" + shellQuote(config.string()) +
                  " -- " + probeCommand(arguments) + " 2>&1");
}

// The probe in a private keyring (runInPrivateKeyring).
inline ProcessOutput runProbeInPrivateKeyring(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& home) {
  return runInPrivateKeyring(probeCommand(arguments), home);
}
#endif

}  // namespace pelmora::testing
