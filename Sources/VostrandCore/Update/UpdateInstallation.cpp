/*
 * Checks an unpacked update bundle against the installed one and puts it in place so that the
 * installed path never stands empty. validate() runs every check and changes nothing; replace()
 * then swaps the bundles, moves the old one to a backup, launches, and swaps back when a step
 * fails. All of these file-system steps go through a FileOperations, whose system() instance is
 * the default, so tests can interrupt them. canSwapIn() tells beforehand whether the swap can work
 * in a directory, and restoreInterruptedSwap() puts a backup left by an interrupted swap back at
 * the installed path.
 */
#include "VostrandCore/Update/UpdateInstallation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Update/BundleInfo.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/DetachedProcess.h"

namespace vostrand::UpdateInstallation {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidBundle() { throw UpdateInstallationError(UpdateInstallationError::invalidBundle); }

[[noreturn]] void signatureMismatch() { throw UpdateInstallationError(UpdateInstallationError::signatureMismatch); }

// A whole-text decimal integer with an optional sign, within 64 bits.
std::optional<std::int64_t> buildNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits(*text);
  bool negative = false;
  // One leading sign is allowed: "+7" gives 7, while a lone "-" leaves no digits and gives none.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative value fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  // from_chars reports result_out_of_range for "9223372036854775808", which yields none, but
  // "-9223372036854775808" fits.
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

bool isExecutable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// The directory that holds the entry, for "/a/b" and "/a/b/" alike.
fs::path containingDirectory(const fs::path& path) {
  // For "/a/b/" the normalized path keeps its trailing slash and has no filename, so one
  // parent_path step gives "/a/b" and the next gives "/a", the same as for "/a/b".
  fs::path absolute = fs::absolute(path).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return absolute.parent_path();
}

[[noreturn]] void fileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// What renameat2 answers where the file system has no one-step swap.
bool cannotSwap(const std::error_code& code) {
  return code == std::errc::invalid_argument || code == std::errc::function_not_supported;
}

}  // namespace

bool FileOperations::exists(const fs::path& path) const {
  struct stat info {};
  // lstat, so a dangling or any other symbolic link counts as present.
  return ::lstat(path.c_str(), &info) == 0;
}

bool FileOperations::isWritableDirectory(const fs::path& path) const {
  struct stat info {};
  // stat follows links; write and search permission together are what creating and removing
  // entries needs.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

void FileOperations::move(const fs::path& from, const fs::path& to) const {
  // With RENAME_NOREPLACE the kernel refuses an existing target in the same step as the rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  // Only the two answers of a file system without the flag fall back; any other error is thrown as
  // it is.
  if (error != EINVAL && error != ENOSYS) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(error, std::generic_category()));
  }
  // A file system without RENAME_NOREPLACE: check, then rename.
  if (exists(to)) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(EEXIST, std::generic_category()));
  }
  fs::rename(from, to);
}

void FileOperations::exchange(const fs::path& first, const fs::path& second) const {
  // No fallback: EINVAL or ENOSYS reach the caller, which cannotSwap() recognises.
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return;
  const int error = errno;
  throw fs::filesystem_error("cannot swap", first, second, std::error_code(error, std::generic_category()));
}

void FileOperations::removeAll(const fs::path& path) const { fs::remove_all(path); }

const FileOperations& FileOperations::system() {
  // A function-local static, so every default argument shares one instance.
  static const FileOperations operations;
  return operations;
}

void validate(const fs::path& candidate, const fs::path& installed, std::int64_t expectedBuild) {
  struct stat attributes {};
  // lstat, so a candidate that is a symbolic link is seen as a link and refused below, not
  // followed.
  if (::lstat(candidate.c_str(), &attributes) != 0) fileError("cannot read attributes", candidate, errno);
  if (!S_ISDIR(attributes.st_mode) || S_ISLNK(attributes.st_mode)) invalidBundle();

  const auto candidateInfo = BundleInfo::load(candidate);
  if (!candidateInfo) invalidBundle();
  const auto installedInfo = BundleInfo::load(installed);
  if (!installedInfo) invalidBundle();

  const auto identifier = candidateInfo->string("CFBundleIdentifier");
  // The candidate must carry this application's identifier, and the installed bundle the same one.
  if (identifier != bundleIdentifier) invalidBundle();
  if (installedInfo->string("CFBundleIdentifier") != identifier) invalidBundle();
  if (candidateInfo->string("CFBundleExecutable") != "Pelmora") invalidBundle();
  // A missing or malformed build gives none, which never equals expectedBuild.
  if (buildNumber(candidateInfo->string("CFBundleVersion")) != expectedBuild) invalidBundle();
  const auto installedBuild = buildNumber(installedInfo->string("CFBundleVersion"));
  // The update must be strictly newer: installed 41 with expected 42 passes, installed 42 is
  // refused.
  if (!installedBuild || *installedBuild >= expectedBuild) invalidBundle();
  // The update key must stay the same as the installed bundle's.
  if (candidateInfo->string("PMUpdatePublicKey") != installedInfo->string("PMUpdatePublicKey")) invalidBundle();
  if (!isExecutable(candidate / "Contents" / "MacOS" / "Pelmora")) invalidBundle();
  if (!isExecutable(candidate / "Contents" / "MacOS" / "pelmora-updater")) invalidBundle();

  // A damaged or unsigned installation cannot vouch for anything.
  const auto installedSigner = BundleSignature::verify(installed);
  if (!installedSigner) signatureMismatch();
  const auto candidateSigner = BundleSignature::verify(candidate);
  // The candidate must be signed by the very key that signs the installed bundle.
  if (!candidateSigner || !(*candidateSigner == *installedSigner)) signatureMismatch();
}

void replace(const fs::path& candidate, const fs::path& installed, const fs::path& backup,
             const LaunchCallback& launch, const FileOperations& files) {
  // All preconditions are checked before anything moves, so this throw leaves both bundles where
  // they were.
  if (!files.exists(candidate) || !files.exists(installed) || files.exists(backup) ||
      !files.isWritableDirectory(containingDirectory(installed))) {
    throw UpdateInstallationError(UpdateInstallationError::notWritable);
  }

  try {
    files.exchange(candidate, installed);
  } catch (const fs::filesystem_error& error) {
    // Without a one-step swap the installed path would stand empty between two
    // renames, and a process ending there leaves no application: such a folder
    // is no place to update in.
    if (cannotSwap(error.code())) throw UpdateInstallationError(UpdateInstallationError::notWritable);
    // Any other swap error is rethrown unchanged; nothing has moved.
    throw;
  }

  // The old bundle now stands at the candidate path.
  std::exception_ptr failure;
  // Tells the rollback whether the old bundle sits at the backup or still at the candidate path.
  bool backedUp = false;
  try {
    files.move(candidate, backup);
    backedUp = true;
    // The installed path now holds the new bundle, and that is what is launched.
    launch(installed);
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure) {
    try {
      // Cleanup failures are swallowed, so a successful launch is never reported as a failure.
      files.removeAll(backup);
    } catch (...) {
      // The new bundle runs; a leftover backup harms nothing.
    }
    return;
  }

  // Roll back by swapping again, so that the installed path is never empty
  // here either; a failing step is the error the caller must see, since the
  // bundles are no longer where they were.
  if (backedUp) {
    // The swap puts the old bundle back at the installed path and the new one at the backup; the
    // move then returns the new one to the candidate path.
    files.exchange(backup, installed);
    files.move(backup, candidate);
  } else {
    // The old bundle is still at the candidate path, so one swap restores both places.
    files.exchange(candidate, installed);
  }
  std::rethrow_exception(failure);
}

bool canSwapIn(const fs::path& directory, const FileOperations& files) {
  // Both names come from one template; mkdtemp fills in the X's, so the two directories differ.
  std::string first = (directory / ".Pelmora-swap-XXXXXX").string();
  std::string second = first;
  if (::mkdtemp(first.data()) == nullptr) fileError("cannot create a directory", directory, errno);
  if (::mkdtemp(second.data()) == nullptr) {
    const int error = errno;
    ::rmdir(first.c_str());
    fileError("cannot create a directory", directory, error);
  }
  bool swapped = true;
  std::exception_ptr failure;
  try {
    files.exchange(first, second);
  } catch (const fs::filesystem_error& error) {
    if (cannotSwap(error.code())) {
      swapped = false;
    } else {
      failure = std::current_exception();
    }
  }
  ::rmdir(first.c_str());
  ::rmdir(second.c_str());
  if (failure) std::rethrow_exception(failure);
  return swapped;
}

std::optional<fs::path> restoreInterruptedSwap(const fs::path& installed, const FileOperations& files) {
  // A bundle at the installed path means there is nothing to restore.
  if (files.exists(installed)) return std::nullopt;

  std::optional<fs::path> chosen;
  std::int64_t chosenBuild = 0;
  std::error_code error;
  fs::directory_iterator entry(containingDirectory(installed), error);
  // An error while listing ends the search quietly, keeping whatever backup was chosen before it.
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    if (!entry->path().filename().string().starts_with(stagingPrefix)) continue;
    const fs::path backup = entry->path() / backupName;
    std::error_code ignored;
    // symlink_status, so a link to a directory is never taken for a staging directory or a backup.
    if (!fs::is_directory(fs::symlink_status(entry->path(), ignored)) ||
        !fs::is_directory(fs::symlink_status(backup, ignored))) {
      continue;
    }
    const auto info = BundleInfo::load(backup);
    const auto build = info ? buildNumber(info->string("CFBundleVersion")) : std::nullopt;
    if (!build || info->string("CFBundleIdentifier") != bundleIdentifier) continue;
    // Only a strictly higher build replaces the choice: builds 40, 42, 42 keep the first 42.
    if (chosen && *build <= chosenBuild) continue;
    // Only a complete bundle is worth putting back; the signature proves it is.
    if (!BundleSignature::verify(backup)) continue;
    chosen = backup;
    chosenBuild = *build;
  }
  if (!chosen) return std::nullopt;
  // Never replaces what stands at the installed path, so a bundle that appeared meanwhile stays.
  files.move(*chosen, installed);
  return chosen;
}

void launch(const fs::path& bundle) {
  // Made absolute because the started program runs with "/" as its working directory.
  const fs::path program = fs::absolute(bundle) / "Contents" / "MacOS" / "Pelmora";
  struct stat info {};
  // lstat, so a symbolic link in place of the executable is refused.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isExecutable(program)) invalidBundle();
  try {
    // Only ExecError becomes invalidBundle; a std::system_error from making the process reaches
    // the caller.
    DetachedProcess::start(program);
  } catch (const DetachedProcess::ExecError&) {
    invalidBundle();
  }
}

}  // namespace vostrand::UpdateInstallation
