#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// The downloaded update archive: a zip of the application bundle, whose
// SHA-256 the signed manifest names.
namespace vostrand::UpdateArchive {

// Files are hashed this many bytes at a time, so memory use does not grow with
// the archive.
inline constexpr std::size_t hashBlockSize = 1'048'576;

// The SHA-256 of the file's content as 64 lower-case hexadecimal digits.
// Throws std::system_error when the file cannot be opened or read.
std::string sha256(const std::filesystem::path& file);

// Unpacks the zip archive into `destination`, an existing directory. Every
// entry must be the directory `bundleName` or lie inside it: a name that is
// absolute, holds a ".." component or lies elsewhere is refused, and so are
// hard links, entries other than files, directories and symbolic links, and a
// symbolic link that is absolute or leads out of the bundle (by its text, and
// once everything is unpacked, by where it really leads). Nothing is written
// through a symbolic link, ownership is not restored, and permissions are kept
// without set-id and sticky bits.
//
// Throws UpdateInstallationError(invalidBundle) for a refused, damaged or
// unreadable archive and for a failure to write. What was unpacked before a
// failure stays: the caller owns `destination` and removes it.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& destination,
            const std::string& bundleName = "Pelmora.app");

}  // namespace vostrand::UpdateArchive
