#include "VostrandCore/Update/UpdateArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "VostrandCore/Update/UpdateInstallationError.h"

namespace vostrand::UpdateArchive {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse() { throw UpdateInstallationError(UpdateInstallationError::invalidBundle); }

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The non-empty components of a name written with "/" between them.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// The components of an entry's name, which must lie in the bundle.
std::vector<std::string_view> entryComponents(const char* pathname, const std::string& bundleName) {
  if (pathname == nullptr || *pathname == '\0' || *pathname == '/') refuse();
  const auto parts = components(pathname);
  if (parts.empty() || parts.front() != bundleName) refuse();
  for (const auto part : parts) {
    if (part == "." || part == "..") refuse();
  }
  return parts;
}

// Whether a link at `linkComponents` (bundle first) with this relative target
// stays inside the bundle when read as text: no step may climb above it.
bool targetStaysInside(const std::vector<std::string_view>& linkComponents, std::string_view target) {
  // Depth below the bundle's top directory of the link's own directory.
  std::size_t depth = linkComponents.size() - 2;
  for (const auto part : components(target)) {
    if (part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

bool isInside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Where every symbolic link of the unpacked bundle really leads, links within
// its target followed: a link to the bundle's top directory can make a later
// ".." leave the bundle although the text of each link stays inside.
void checkLinks(const fs::path& bundle) {
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0) return;  // nothing unpacked: validation says so
  if (!S_ISDIR(info.st_mode)) refuse();
  std::error_code error;
  const fs::path root = fs::canonical(bundle, error);
  if (error) refuse();
  fs::recursive_directory_iterator it(bundle, error), end;
  if (error) refuse();
  for (; it != end; it.increment(error)) {
    if (error) refuse();
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(it->path(), error);
    if (error || target.is_absolute()) refuse();
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, error);
    if (error || !isInside(resolved, root)) refuse();
  }
  if (error) refuse();
}

}  // namespace

std::string sha256(const fs::path& file) {
  const FileDescriptor input{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "cannot hash");
  }
  std::vector<unsigned char> buffer(hashBlockSize);
  for (;;) {
    const ssize_t n = ::read(input.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0x0F]);
  }
  return text;
}

void unpack(const fs::path& archivePath, const fs::path& destination, const std::string& bundleName) {
  const std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
  const std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) refuse();
  archive_read_support_format_zip(reader.get());
  // Absolute names are refused above; every name is made absolute below by
  // putting the destination in front, so the library's own absolute-name check
  // cannot be used.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), hashBlockSize) != ARCHIVE_OK) refuse();

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) refuse();

    const auto parts = entryComponents(archive_entry_pathname(entry), bundleName);
    if (archive_entry_hardlink(entry) != nullptr) refuse();
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) refuse();
    if (parts.size() == 1 && type != AE_IFDIR) refuse();
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || *target == '\0' || *target == '/' || !targetStaysInside(parts, target)) refuse();
    }

    fs::path path = destination;
    for (const auto part : parts) path /= fs::path(std::string(part));
    archive_entry_copy_pathname(entry, path.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) refuse();
    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) refuse();
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) refuse();
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) refuse();
  }
  // Directory permissions and times are set here, after their contents.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) refuse();
  checkLinks(destination / bundleName);
}

}  // namespace vostrand::UpdateArchive
