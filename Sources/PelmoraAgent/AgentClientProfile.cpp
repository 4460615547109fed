// The profile store: the identity and the server pin live in small files of an
// owner-only directory. Everything is opened relative to a descriptor of the
// checked directory and without following symbolic links, so a file another
// user could have planted or read is refused rather than used.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "PelmoraAgent/AgentClient.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* identityFileName = "identity.json";
constexpr const char* pinFileName = "server-pin.bin";
// The upper bound on the identity file size, enforced both at fstat and while reading.
constexpr std::size_t identityFileLimit = 4096;
// The exact size a pin file must have; a file of any other length is refused.
constexpr std::size_t pinSize = 32;

// A move-only owner of a file descriptor, with -1 meaning none; the destructor closes it unless
// release has handed it over.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports whether the close succeeded.
  bool close() {
    // Releasing first means the destructor never closes the descriptor again, even when this close
    // fails.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

[[noreturn]] void invalidIdentity() { throw ClientError(ClientError::invalidIdentity); }

// The owner must be the real user ID, and 0077 masks the group and other bits: 0700 passes, while
// 0750 fails because 0750 & 0077 = 0050.
bool ownedPrivately(const struct stat& info) {
  return info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

// Falls back from a non-empty HOME to the password database, and finally to "/".
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const struct passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

fs::path storeRoot() {
  // The override is used as given: an empty value gives an empty path, which openDirectory turns
  // into ".", and a relative value resolves against the working directory.
  if (const char* directory = std::getenv("PELMORA_AGENT_DIRECTORY"); directory != nullptr) return fs::path(directory);
  // XDG: an unset, empty or relative XDG_DATA_HOME means the default.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "PelmoraAgent";
  }
  return fs::path(homeDirectory()) / ".local" / "share" / "PelmoraAgent";
}

fs::path profileDirectory(const Profile& profile) {
  fs::path root = storeRoot();
  // The default profile lives directly in the root; named profiles get their own subdirectory.
  if (profile) return root / "profiles" / *profile;
  return root;
}

// The directory itself, never a symbolic link in its place. O_PATH needs no
// read permission, so the mode is judged by the checks, not by open.
Descriptor openDirectory(const fs::path& directory) {
  const std::string text = directory.empty() ? std::string(".") : directory.string();
  return Descriptor(::open(text.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void checkDirectory(const Descriptor& directory) {
  struct stat info {};
  // A failed open, including one refused because the path is a symbolic link, arrives here as an
  // invalid descriptor and becomes the same invalidIdentity error.
  if (!directory.valid() || ::fstat(directory.get(), &info) != 0 || !S_ISDIR(info.st_mode) || !ownedPrivately(info)) {
    invalidIdentity();
  }
}

// Used for reading; unlike prepareProfileDirectory, it never creates or changes anything.
Descriptor openValidatedDirectory(const fs::path& directory) {
  Descriptor fd = openDirectory(directory);
  checkDirectory(fd);
  return fd;
}

// Creates the directory and its missing parents, each requested as 0700 (the
// umask may narrow it). An existing directory is fine.
void createDirectories(const fs::path& directory) {
  // The path is built one component at a time. For example, "/a/b" tries mkdir on "/a" and then on
  // "/a/b", and an EEXIST for "/a" is passed over when it names a directory. Because stat follows
  // links, a link to a directory also passes.
  fs::path partial;
  for (const fs::path& component : directory) {
    partial /= component;
    if (component.empty() || component == "/" || component == "." || component == "..") continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    // errno is saved first, because the stat below may overwrite it.
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    throw PlatformError("De map \"" + partial.string() + "\" kan niet worden aangemaakt: " + std::strerror(error));
  }
}

// Creates the profile directory when needed and tightens it to 0700. Only the
// profile directory itself is examined; the parents are merely created.
Descriptor prepareProfileDirectory(const fs::path& directory) {
  createDirectories(directory);
  Descriptor fd = openDirectory(directory);
  struct stat info {};
  // Only the owner is checked here, because chmod sets the mode on the next line; a directory
  // owned by someone else is refused before it is touched.
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    invalidIdentity();
  }
  const std::string text = directory.empty() ? std::string(".") : directory.string();
  if (::chmod(text.c_str(), 0700) != 0) invalidIdentity();
  // Judged on the descriptor: a directory swapped in after the open fails here.
  checkDirectory(fd);
  return fd;
}

bool regularPrivateFile(const struct stat& info) {
  // A link count of one refuses a file that is also reachable through a hard link elsewhere.
  return S_ISREG(info.st_mode) && ownedPrivately(info) && info.st_nlink == 1;
}

// Retries after interrupted and partial writes; a zero-byte write counts as failure, so the loop
// cannot spin forever.
bool writeAll(int fd, vostrand::ByteView bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Follows symbolic links, like the platform's existence test.
bool existsAt(int directory, const char* name) {
  struct stat info {};
  return ::fstatat(directory, name, &info, 0) == 0;
}

}  // namespace

// Only computes the path; nothing on disk is touched.
fs::path AgentClient::identityURL(const Profile& profile) { return profileDirectory(profile) / identityFileName; }

// The descriptor closes on return; the call exists only for its check, which throws when the
// directory is not private.
void AgentClient::validateIdentityDirectory(const fs::path& directory) { openValidatedDirectory(directory); }

// O_EXCL means an existing identity file is never overwritten; the open simply fails. Mode 0600 is
// requested and the umask can only narrow it.
Identity AgentClient::createIdentity(const Profile& profile) {
  const Descriptor directory = prepareProfileDirectory(identityURL(profile).parent_path());

  const vostrand::Ed25519PrivateKey key = vostrand::Ed25519PrivateKey::generate();
  Identity identity{vostrand::UUID::random(), key.raw()};

  Descriptor file(::openat(directory.get(), identityFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
  if (!file.valid()) invalidIdentity();

  std::string encoded = identity.toJSON().dump();
  const bool stored = writeAll(file.get(), vostrand::byteView(encoded)) && ::fsync(file.get()) == 0;
  // The serialized private key is wiped whether or not the write succeeded.
  vostrand::Crypto::wipe(encoded.data(), encoded.size());
  if (!stored) {
    ::unlinkat(directory.get(), identityFileName, 0);
    invalidIdentity();
  }
  file.close();
  return identity;
}

Identity AgentClient::loadIdentity(const Profile& profile) {
  const Descriptor directory = openValidatedDirectory(identityURL(profile).parent_path());

  const Descriptor file(::openat(directory.get(), identityFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) invalidIdentity();
  struct stat info {};
  // The size is checked up front, and the read loop checks it again in case the file grows after
  // fstat.
  if (::fstat(file.get(), &info) != 0 || !regularPrivateFile(info) || info.st_size < 1 ||
      info.st_size > static_cast<off_t>(identityFileLimit)) {
    invalidIdentity();
  }

  // Each failure path wipes what has been read so far before throwing.
  std::string contents;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      vostrand::Crypto::wipe(contents.data(), contents.size());
      invalidIdentity();
    }
    if (n == 0) break;
    contents.append(chunk, static_cast<std::size_t>(n));
    if (contents.size() > identityFileLimit) {
      vostrand::Crypto::wipe(contents.data(), contents.size());
      invalidIdentity();
    }
  }
  vostrand::Crypto::wipe(chunk, sizeof chunk);

  Identity identity;
  try {
    // The parse runs inside try so the plaintext is wiped even when it throws; the original
    // exception is then rethrown.
    identity = Identity::fromJSON(vostrand::JSONCoding::parse(contents));
  } catch (...) {
    vostrand::Crypto::wipe(contents.data(), contents.size());
    throw;
  }
  vostrand::Crypto::wipe(contents.data(), contents.size());

  // Both the stored length and a successful key load are required, so a file that parses but holds
  // a bad key is still refused.
  if (identity.privateKey.size() != vostrand::Ed25519PrivateKey::keySize ||
      !vostrand::Ed25519PrivateKey::fromRaw(identity.privateKey)) {
    invalidIdentity();
  }
  return identity;
}

vostrand::Bytes AgentClient::loadServerPin(const Profile& profile) {
  const Descriptor directory = openValidatedDirectory(identityURL(profile).parent_path());

  const Descriptor file(::openat(directory.get(), pinFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // Any open failure, not only a missing file, reports "not pinned"; a pin file that exists but is
  // wrong reports invalidIdentity instead.
  if (!file.valid()) throw ClientError(ClientError::serverNotPinned);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !regularPrivateFile(info) || info.st_size != static_cast<off_t>(pinSize)) {
    invalidIdentity();
  }
  vostrand::Bytes pin(pinSize);
  ssize_t n;
  do {
    // There is one read, retried only on EINTR; a short read fails rather than looping.
    n = ::read(file.get(), pin.data(), pin.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(pinSize)) invalidIdentity();
  return pin;
}

void AgentClient::saveServerPin(vostrand::ByteView pin, const Profile& profile, bool replace) {
  // The directory may not exist yet on the first pin, so it is created here.
  const Descriptor directory = prepareProfileDirectory(identityURL(profile).parent_path());

  // existsAt follows links, so a symbolic link in place of the pin file counts as present;
  // loadServerPin then refuses it with O_NOFOLLOW.
  if (existsAt(directory.get(), pinFileName)) {
    const vostrand::Bytes current = loadServerPin(profile);
    // Saving the same pin again writes nothing.
    if (vostrand::Bytes(pin.begin(), pin.end()) == current) return;
    if (!replace) {
      throw ClientError(ClientError::server,
                        "Er staat al een andere serverafdruk vast. Controleer de nieuwe afdruk en gebruik daarna "
                        "`pin-server <vingerafdruk> --replace`.");
    }
  }

  // A reader sees the old or the new pin, never a partial one.
  const std::string temporary = ".server-pin-" + vostrand::UUID::random().uuidString() + ".tmp";
  // A random name plus O_EXCL avoids clashing with any existing file. renameat within one
  // directory replaces the pin in a single step, and on any failure the temporary file is removed.
  Descriptor file(::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
  if (!file.valid()) invalidIdentity();
  if (!writeAll(file.get(), pin) || ::fsync(file.get()) != 0 ||
      ::renameat(directory.get(), temporary.c_str(), directory.get(), pinFileName) != 0) {
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    invalidIdentity();
  }
  file.close();
}

}  // namespace pelmora
