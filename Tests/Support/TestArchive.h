#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::testing {

// One entry of a zip archive made for a test.
struct ArchiveEntry {
  enum Kind { file, directory, symlink };
  std::string name;
  Kind kind = file;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

// The entries of the tree at `root` (directories, files and links as links, with
// their modes, sorted by name), each named `prefix` + "/" + its path below `root`;
// the first is `prefix` itself.
std::vector<ArchiveEntry> treeEntries(const std::filesystem::path& root, const std::string& prefix);

// Writes a zip archive of the entries, in order. `store` leaves the files
// uncompressed.
void writeZip(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries, bool store = false);

}  // namespace pelmora::testing
