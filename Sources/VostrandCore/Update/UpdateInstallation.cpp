#include "VostrandCore/Update/UpdateInstallation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

bool isExecutable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// The directory that holds the entry, for "/a/b" and "/a/b/" alike.
fs::path containingDirectory(const fs::path& path) {
  fs::path absolute = fs::absolute(path).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return absolute.parent_path();
}

[[noreturn]] void fileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

bool FileOperations::exists(const fs::path& path) const {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool FileOperations::isWritableDirectory(const fs::path& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

void FileOperations::move(const fs::path& from, const fs::path& to) const {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(error, std::generic_category()));
  }
  // A file system without RENAME_NOREPLACE: check, then rename.
  if (exists(to)) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(EEXIST, std::generic_category()));
  }
  fs::rename(from, to);
}

void FileOperations::removeAll(const fs::path& path) const { fs::remove_all(path); }

const FileOperations& FileOperations::system() {
  static const FileOperations operations;
  return operations;
}

void validate(const fs::path& candidate, const fs::path& installed, std::int64_t expectedBuild) {
  struct stat attributes {};
  if (::lstat(candidate.c_str(), &attributes) != 0) fileError("cannot read attributes", candidate, errno);
  if (!S_ISDIR(attributes.st_mode) || S_ISLNK(attributes.st_mode)) invalidBundle();

  const auto candidateInfo = BundleInfo::load(candidate);
  if (!candidateInfo) invalidBundle();
  const auto installedInfo = BundleInfo::load(installed);
  if (!installedInfo) invalidBundle();

  const auto identifier = candidateInfo->string("CFBundleIdentifier");
  if (identifier != bundleIdentifier) invalidBundle();
  if (installedInfo->string("CFBundleIdentifier") != identifier) invalidBundle();
  if (candidateInfo->string("CFBundleExecutable") != "Pelmora") invalidBundle();
  if (buildNumber(candidateInfo->string("CFBundleVersion")) != expectedBuild) invalidBundle();
  const auto installedBuild = buildNumber(installedInfo->string("CFBundleVersion"));
  if (!installedBuild || *installedBuild >= expectedBuild) invalidBundle();
  if (candidateInfo->string("PMUpdatePublicKey") != installedInfo->string("PMUpdatePublicKey")) invalidBundle();
  if (!isExecutable(candidate / "Contents" / "MacOS" / "Pelmora")) invalidBundle();
  if (!isExecutable(candidate / "Contents" / "MacOS" / "pelmora-updater")) invalidBundle();

  // A damaged or unsigned installation cannot vouch for anything.
  const auto installedSigner = BundleSignature::verify(installed);
  if (!installedSigner) signatureMismatch();
  const auto candidateSigner = BundleSignature::verify(candidate);
  if (!candidateSigner || !(*candidateSigner == *installedSigner)) signatureMismatch();
}

void replace(const fs::path& candidate, const fs::path& installed, const fs::path& backup,
             const LaunchCallback& launch, const FileOperations& files) {
  if (!files.exists(candidate) || !files.exists(installed) || files.exists(backup) ||
      !files.isWritableDirectory(containingDirectory(installed))) {
    throw UpdateInstallationError(UpdateInstallationError::notWritable);
  }

  files.move(installed, backup);

  std::exception_ptr failure;
  try {
    files.move(candidate, installed);
    launch(installed);
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure) {
    try {
      files.removeAll(backup);
    } catch (...) {
      // The new bundle runs; a leftover backup harms nothing.
    }
    return;
  }

  // Roll back; a failing move here is the error the caller must see, since the
  // bundles are no longer where they were.
  if (files.exists(installed)) files.move(installed, candidate);
  files.move(backup, installed);
  std::rethrow_exception(failure);
}

void launch(const fs::path& bundle) {
  const fs::path program = fs::absolute(bundle) / "Contents" / "MacOS" / "Pelmora";
  struct stat info {};
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isExecutable(program)) invalidBundle();
  try {
    DetachedProcess::start(program);
  } catch (const DetachedProcess::ExecError&) {
    invalidBundle();
  }
}

}  // namespace vostrand::UpdateInstallation
