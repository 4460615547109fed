#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "VostrandCore/Update/UpdateInstallationError.h"

// Checks an unpacked update bundle against the installed one, and swaps the two
// with a backup, a launch and a rollback.
namespace vostrand::UpdateInstallation {

// The file-system steps of replace(); the system's by default. Tests put a
// failing one in its place to prove the rollback at every step.
class FileOperations {
 public:
  virtual ~FileOperations() = default;

  // Whether anything (even a dangling link) is at the path.
  virtual bool exists(const std::filesystem::path& path) const;
  // Whether the current user may create and remove entries in the directory.
  virtual bool isWritableDirectory(const std::filesystem::path& path) const;
  // Renames; never replaces what is at `to`. Throws std::filesystem::filesystem_error.
  virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Removes the path and everything under it. Throws std::filesystem::filesystem_error.
  virtual void removeAll(const std::filesystem::path& path) const;

  static const FileOperations& system();
};

using LaunchCallback = std::function<void(const std::filesystem::path& bundle)>;

// Returns only when `candidate` may replace `installed`: a directory (not a
// link) with a readable property list of this application, executable name
// "Pelmora", build `expectedBuild` above the installed build, the same update
// key, executable "Contents/MacOS/Pelmora" and "Contents/MacOS/pelmora-updater",
// and a bundle signature by the same signer as the installed bundle's own
// intact signature. Throws UpdateInstallationError (invalidBundle or
// signatureMismatch) on the first failed check, or the platform's file error
// when the candidate's attributes cannot be read. Changes nothing.
void validate(const std::filesystem::path& candidate, const std::filesystem::path& installed,
              std::int64_t expectedBuild);

// Moves the installed bundle to `backup` (which must not exist), the candidate
// onto the installed path, calls `launch` with the installed path and removes
// the backup. Throws notWritable before anything moves when a precondition
// fails. When the second move or the launch fails, the new bundle goes back to
// the candidate path and the backup back to the installed path before the
// error is rethrown; a failing rollback move throws its own error instead.
void replace(const std::filesystem::path& candidate, const std::filesystem::path& installed,
             const std::filesystem::path& backup, const LaunchCallback& launch,
             const FileOperations& files = FileOperations::system());

// Starts the bundle's "Contents/MacOS/Pelmora" detached from this process (a
// new session, standard streams on /dev/null) and returns once it has been
// executed. Throws invalidBundle when that is no regular executable file or the
// system refuses to execute it; std::system_error when no process can be made.
void launch(const std::filesystem::path& bundle);

}  // namespace vostrand::UpdateInstallation
