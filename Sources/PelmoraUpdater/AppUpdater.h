#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VostrandCore/Update/UpdateInstallation.h"

// pelmora-updater: finishes a self-update after the application has quit.
//
//   pelmora-updater STAGING-DIRECTORY INSTALLED-APP PROCESS-ID EXPECTED-BUILD
//
// The staging directory lies beside the installed bundle, is named
// ".Pelmora-update-<UUID>" and holds the unpacked candidate "Pelmora.app". The
// updater waits for the application's process to end, validates the candidate,
// swaps it in (the old bundle stays as "previous.app" until the new one has been
// launched), launches it and deletes the staging directory. On failure it
// writes the reason to "install-error.txt" in the staging directory, in the
// application's interface language, and reopens the installed application once
// its process has gone. A run first puts back a "previous.app" that an
// interrupted swap left where no installed bundle stands.
namespace pelmora::AppUpdater {

enum ExitStatus {
  succeeded = 0,            // new bundle in place and started, staging directory gone
  failed = 1,               // "install-error.txt" written, staging directory left
  unusableCommandLine = 2,  // nothing read, written or started
};

// What the run does to the world outside its files; tests put in short waits,
// scripted probes, counting launches, file operations that fail or stop, and
// a language.
struct Environment {
  // 0 while the process exists (or cannot be told apart from existing), else
  // the error of the probe; only ESRCH means the process has gone.
  std::function<int(pid_t)> probe;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts the bundle at the path; throws when it cannot.
  std::function<void(const std::filesystem::path&)> launch;
  int waitAttempts = 120;
  std::chrono::milliseconds waitInterval{1000};
  // The steps of the swap and of putting an interrupted one right.
  const vostrand::UpdateInstallation::FileOperations* files = &vostrand::UpdateInstallation::FileOperations::system();
  // The language code of "install-error.txt".
  std::function<std::string()> language;

  // Signal 0 to the process, a real sleep, UpdateInstallation::launch, the
  // system's file operations and the application's interface language.
  static Environment system();
};

// The whole run over the arguments after the program name; returns the exit status.
int run(const std::vector<std::string>& arguments, const Environment& environment = Environment::system());

}  // namespace pelmora::AppUpdater
