#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "VostrandCore/Update/UpdateInstallationError.h"

// Checks an unpacked update bundle against the installed one, and swaps the two
// with a backup, a launch and a rollback.
namespace vostrand::UpdateInstallation {

// The update staging directory beside the installed bundle is named this
// prefix and a UUID; during a swap it holds the bundle that was installed
// before under backupName.
inline constexpr const char* stagingPrefix = ".Pelmora-update-";
inline constexpr const char* backupName = "previous.app";

// The file-system steps of replace() and restoreInterruptedSwap(); the
// system's by default. Tests put a failing or stopping one in its place to
// prove the rollback and the state left at every step.
class FileOperations {
 public:
  virtual ~FileOperations() = default;

  // Whether anything (even a dangling link) is at the path.
  virtual bool exists(const std::filesystem::path& path) const;
  // Whether the current user may create and remove entries in the directory.
  virtual bool isWritableDirectory(const std::filesystem::path& path) const;
  // Renames; never replaces what is at `to`. Throws std::filesystem::filesystem_error.
  virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Swaps what the two paths name in one step: each path holds one of the two
  // entries at every instant. Throws std::filesystem::filesystem_error, with
  // EINVAL where the file system cannot swap.
  virtual void exchange(const std::filesystem::path& first, const std::filesystem::path& second) const;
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

// Swaps the candidate onto the installed path in one step, moves the bundle it
// displaced to `backup` (which must not exist), calls `launch` with the
// installed path and removes the backup. The installed path holds a complete
// bundle at every instant, so a process that ends anywhere in between leaves
// an application that starts. Throws notWritable before anything moves when a
// precondition fails or the file system cannot swap two entries in one step.
// When moving the old bundle to the backup or the launch fails, the old bundle
// is swapped back onto the installed path and the new one returns to the
// candidate path before the error is rethrown; a failing rollback step throws
// its own error instead.
void replace(const std::filesystem::path& candidate, const std::filesystem::path& installed,
             const std::filesystem::path& backup, const LaunchCallback& launch,
             const FileOperations& files = FileOperations::system());

// Whether replace() can swap bundles in `directory`: tried on two empty
// directories made in it for the purpose and removed again. False where the
// file system cannot swap in one step; throws the platform's file error when
// the trial itself cannot be made.
bool canSwapIn(const std::filesystem::path& directory, const FileOperations& files = FileOperations::system());

// When nothing stands at `installed`, moves back the backupName bundle that an
// interrupted swap left in an update staging directory beside it (one with an
// intact signature, of this application; the highest build when there are
// several). Returns the path it was moved from; none when a bundle stands at
// `installed` or no backup qualifies. Throws the platform's file error when
// the move fails.
std::optional<std::filesystem::path> restoreInterruptedSwap(const std::filesystem::path& installed,
                                                            const FileOperations& files = FileOperations::system());

// Starts the bundle's "Contents/MacOS/Pelmora" detached from this process (a
// new session, standard streams on /dev/null) and returns once it has been
// executed. Throws invalidBundle when that is no regular executable file or the
// system refuses to execute it; std::system_error when no process can be made.
void launch(const std::filesystem::path& bundle);

}  // namespace vostrand::UpdateInstallation
