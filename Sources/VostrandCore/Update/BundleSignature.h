#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "VostrandCore/Foundation/Crypto.h"

// The signature of an application bundle: the file
// "Contents/_CodeSignature/CodeResources" lists every other entry of the bundle,
// names the signer's Ed25519 public key and is signed with it.
//
// CodeResources is UTF-8 text of lines, each ended by one "\n":
//
//   pelmora-bundle-signature-v1
//   signer <Base64 of the 32-byte Ed25519 public key>
//   <one line per entry, sorted bytewise by path>
//   signature <Base64 of the 64-byte Ed25519 signature>
//
// Entry lines:
//   directory <mode> <path>
//   file <mode> <SHA-256 of the content, 64 lower-case hex digits> <path>
//   symlink <path> <target>
//
// <mode> is the permission bits (set-id and sticky bits included) as four octal
// digits. <path> is relative to the bundle's top directory with "/" between
// components; <path> and <target> are written with every byte outside "!".."~",
// and "%" itself, as "%" and two upper-case hex digits, so no name can break a
// line. The top directory itself and CodeResources are not listed; every other
// entry is, "Contents/_CodeSignature" included. Any other kind of entry (a
// device, a socket, a pipe) makes a bundle unsignable and its signature invalid.
// Symbolic links are recorded, never followed.
//
// The signature covers every byte of the file before the "signature" line. A
// signature verifies only when that text is exactly the text the bundle's
// entries give now, so a file changed, added, removed or given another mode
// after signing breaks it.
namespace vostrand::BundleSignature {

// The bundle cannot be signed (an entry of another kind, an unreadable file).
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* resourcesPath = "Contents/_CodeSignature/CodeResources";

// Writes CodeResources (creating Contents/_CodeSignature with mode 0755 when it
// is missing), replacing an earlier signature. Throws SigningError or the
// platform's file error.
void sign(const std::filesystem::path& bundle, const Ed25519PrivateKey& key);

// The signer's public key when the bundle carries an intact signature over its
// entries as they are now; none otherwise (unsigned, damaged, altered, unreadable).
std::optional<Ed25519PublicKey> verify(const std::filesystem::path& bundle);

}  // namespace vostrand::BundleSignature
