/*
 * Signs and verifies an application bundle through one shared listing: a line for each directory,
 * regular file and symbolic link under it (mode, SHA-256 or link target), sorted by path. sign
 * writes a header naming the signer, that listing and an Ed25519 signature over both to
 * resourcesPath inside the bundle, through a temporary file and a rename. verify rebuilds the
 * listing from disk. It then requires the stored file to be exactly header, that listing and a
 * signature line, and checks the signature with the key the header carries. Because both sides use
 * the same helpers, a change to the line format changes what every signature covers.
 */
#include "VostrandCore/Update/BundleSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include <openssl/evp.h>

#include "VostrandCore/Foundation/Base64.h"

namespace vostrand::BundleSignature {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view formatLine = "pelmora-bundle-signature-v1\n";
constexpr std::string_view signerPrefix = "signer ";
constexpr std::string_view signaturePrefix = "signature ";

// Why a listing could not be made; the signer reports it, the verifier only
// refuses.
struct ListingFailure {
  std::string reason;
};

std::string escaped(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Bytes outside printable ASCII, and '%' itself so the encoding stays reversible, become %XX:
    // a space becomes "%20" and '%' becomes "%25". This keeps each entry on one line, with no
    // space inside a field.
    if (c < 0x21 || c > 0x7E || c == '%') {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string modeText(mode_t mode) {
  std::array<char, 8> buffer{};
  // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type:
  // 0100755 gives "0755".
  std::snprintf(buffer.data(), buffer.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return buffer.data();
}

// SHA-256 of a regular file, read without following a link that replaced it.
std::string fileDigest(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw ListingFailure{"cannot read " + path.string()};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    throw ListingFailure{"SHA-256 unavailable"};
  }
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      throw ListingFailure{"cannot read " + path.string()};
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hexString(ByteView(digest.data(), length));
}

// The entry lines of the bundle as it is now, in order.
std::string listing(const fs::path& bundle) {
  struct Entry {
    std::string path;  // relative, "/"-separated, raw bytes
    std::string line;
  };
  std::vector<Entry> entries;

  std::error_code error;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, error);
  if (error) throw ListingFailure{"cannot list " + bundle.string() + ": " + error.message()};
  // A failed increment ends the loop; the error is checked after it, so a partial listing is never
  // returned.
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(bundle).generic_string();
    // The signature file cannot be part of what it signs.
    if (relative == resourcesPath) continue;

    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw ListingFailure{"cannot read " + path.string()};
    std::string line;
    if (S_ISDIR(info.st_mode)) {
      line = "directory " + modeText(info.st_mode) + " " + escaped(relative);
    } else if (S_ISREG(info.st_mode)) {
      line = "file " + modeText(info.st_mode) + " " + fileDigest(path) + " " + escaped(relative);
    } else if (S_ISLNK(info.st_mode)) {
      const fs::path target = fs::read_symlink(path, error);
      if (error) throw ListingFailure{"cannot read link " + path.string()};
      line = "symlink " + escaped(relative) + " " + escaped(target.native());
    } else {
      throw ListingFailure{"not a file, directory or symbolic link: " + path.string()};
    }
    entries.push_back({relative, line + "\n"});
  }
  if (error) throw ListingFailure{"cannot list " + bundle.string() + ": " + error.message()};

  // Sorting by raw relative path makes the text independent of the order the filesystem yields
  // entries, so signer and verifier produce the same text for the same tree.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  std::string text;
  for (const auto& entry : entries) text += entry.line;
  return text;
}

std::string header(const Ed25519PublicKey& key) {
  return std::string(formatLine) + std::string(signerPrefix) + Base64::encode(key.raw()) + "\n";
}

}  // namespace

void sign(const fs::path& bundle, const Ed25519PrivateKey& key) {
  const fs::path directory = bundle / "Contents" / "_CodeSignature";
  const fs::path resources = bundle / resourcesPath;
  if (!fs::is_directory(fs::symlink_status(bundle))) throw SigningError("not a bundle directory: " + bundle.string());
  // The directory is created before the listing, so it appears in the listing just as it will when
  // verify lists the signed bundle.
  if (!fs::exists(fs::symlink_status(directory))) {
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms(0755));
  } else if (!fs::is_directory(fs::symlink_status(directory))) {
    throw SigningError("not a directory: " + directory.string());
  }
  const fs::path temporary = directory / ".CodeResources.tmp";
  // A leftover temporary file would otherwise be listed and then disappear in the rename, so the
  // signature would fail at verify.
  fs::remove(resources);
  fs::remove(temporary);

  std::string body;
  try {
    body = header(key.publicKey()) + listing(bundle);
  } catch (const ListingFailure& failure) {
    throw SigningError(failure.reason);
  }
  const Bytes signature = key.sign(byteView(body));
  const std::string text = body + std::string(signaturePrefix) + Base64::encode(signature) + "\n";

  {
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) throw SigningError("cannot write " + temporary.string());
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
      fs::remove(temporary);
      throw SigningError("cannot write " + temporary.string());
    }
  }
  fs::permissions(temporary, fs::perms(0644));
  // Because the file is written under a temporary name and then renamed, the signature path never
  // holds a partly written file.
  fs::rename(temporary, resources);
}

std::optional<Ed25519PublicKey> verify(const fs::path& bundle) {
  const fs::path resources = bundle / resourcesPath;
  std::string entries;
  try {
    entries = listing(bundle);
  } catch (const ListingFailure&) {
    return std::nullopt;
  }

  // Header and signature line have fixed lengths, so the file's size is known
  // before it is read.
  const std::size_t headerSize = formatLine.size() + signerPrefix.size() + 44 + 1;
  // 44 is the base64 length of a 32-byte key (ceil(32/3)·4) and 88 is that of a 64-byte Ed25519
  // signature; the 1 in each is the newline.
  const std::size_t signatureLineSize = signaturePrefix.size() + 88 + 1;
  const std::size_t expectedSize = headerSize + entries.size() + signatureLineSize;

  const int fd = ::open(resources.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // The file must be a regular file reached without following a link, and its size must match
  // exactly, so any extra or missing line fails here before a byte is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) != expectedSize) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(expectedSize, '\0');
  std::size_t done = 0;
  while (done < expectedSize) {
    const ssize_t n = ::read(fd, text.data() + done, expectedSize - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != expectedSize) return std::nullopt;

  const std::string_view view(text);
  const std::string_view head = view.substr(0, headerSize);
  if (!head.starts_with(formatLine) || !head.substr(formatLine.size()).starts_with(signerPrefix) ||
      head.back() != '\n') {
    return std::nullopt;
  }
  const auto keyBytes = Base64::decode(head.substr(formatLine.size() + signerPrefix.size(), 44));
  if (!keyBytes) return std::nullopt;
  auto key = Ed25519PublicKey::fromRaw(*keyBytes);
  if (!key) return std::nullopt;

  const std::string_view body = view.substr(0, headerSize + entries.size());
  // The stored entry lines must match the listing just taken from disk byte for byte; the
  // signature check alone would only prove that the key holder signed some listing.
  if (body.substr(headerSize) != entries) return std::nullopt;

  const std::string_view signatureLine = view.substr(body.size());
  if (!signatureLine.starts_with(signaturePrefix) || signatureLine.back() != '\n') return std::nullopt;
  const auto signature = Base64::decode(signatureLine.substr(signaturePrefix.size(), 88));
  if (!signature) return std::nullopt;
  // The signature covers the header too, so the signer line cannot be swapped without breaking it.
  // The key returned is the one the file names; it is compared here with no expected key.
  if (!key->verify(*signature, byteView(body))) return std::nullopt;
  return key;
}

}  // namespace vostrand::BundleSignature
