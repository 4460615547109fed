/*
 * Turns a directory tree into a list of archive entries, and writes such lists as zip archives
 * with libarchive. treeEntries reads each path with lstat so links stay links. writeZip copies the
 * name, mode, type and content of each entry into the archive in the order given.
 */
#include "Support/TestArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace pelmora::testing {

namespace fs = std::filesystem;

std::vector<ArchiveEntry> treeEntries(const fs::path& root, const std::string& prefix) {
  std::vector<ArchiveEntry> entries;
  const auto describe = [&](const fs::path& path, const std::string& name) {
    struct stat info {};
    // lstat rather than stat, so a symlink is described as itself and not as its target; a path
    // that cannot be read throws.
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot read " + path.string());
    ArchiveEntry entry;
    entry.name = name;
    // Keeps only the permission, setuid, setgid and sticky bits; the file type goes into kind
    // instead.
    entry.mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      entry.kind = ArchiveEntry::directory;
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = ArchiveEntry::symlink;
      entry.content = fs::read_symlink(path).string();
    } else {
      // Every other kind is treated as a regular file, and its bytes are read whole.
      std::ifstream file(path, std::ios::binary);
      entry.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return entry;
  };
  // The root comes first, under the bare prefix, with its own mode.
  entries.push_back(describe(root, prefix));
  std::vector<ArchiveEntry> below;
  // The recursive iterator does not follow directory symlinks by default, so a linked folder
  // appears once, as a link.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    below.push_back(describe(it->path(), prefix + "/" + it->path().lexically_relative(root).string()));
  }
  // Sorting by name makes the order independent of the directory listing; for example "p/a" sorts
  // before "p/a/b" and "p/b", so a folder comes before its contents.
  std::sort(below.begin(), below.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  entries.insert(entries.end(), below.begin(), below.end());
  return entries;
}

void writeZip(const fs::path& archivePath, const std::vector<ArchiveEntry>& entries, bool store) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  // The store option leaves file data uncompressed.
  if (store) archive_write_set_options(writer.get(), "zip:compression=store");
  if (archive_write_open_filename(writer.get(), archivePath.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + archivePath.string());
  }
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    // Every entry gets the same fixed modification time rather than the tree's own times.
    archive_entry_set_mtime(entry.get(), 1'800'000'000, 0);
    switch (item.kind) {
      case ArchiveEntry::directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
      case ArchiveEntry::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // Only regular files carry a size; directories and links are written without one.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("cannot add ") + item.name + ": " + archive_error_string(writer.get()));
    }
    // Empty files need no data call; a negative return means the write failed.
    if (item.kind == ArchiveEntry::file && !item.content.empty() &&
        archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0) {
      throw std::runtime_error("cannot write " + item.name);
    }
  }
  // Closing writes the end of the zip, including its central directory, so a failure here leaves
  // an unusable archive.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("cannot finish " + archivePath.string());
}

}  // namespace pelmora::testing
