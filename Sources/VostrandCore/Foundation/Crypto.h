#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>

#include "VostrandCore/Foundation/Bytes.h"

namespace vostrand {

// Failure of the cryptographic library itself (out of memory, a broken
// provider). Inputs that are merely wrong never raise this: they give no value
// or false.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace Crypto {

enum class HashAlgorithm { sha1, sha256, sha512 };

Bytes sha1(ByteView data);
Bytes sha256(ByteView data);
Bytes sha512(ByteView data);
Bytes hash(HashAlgorithm algorithm, ByteView data);

Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data);

// Writes n bytes of the operating system's secure random generator.
void fillRandom(std::uint8_t* out, std::size_t n);
Bytes randomBytes(std::size_t n);

// Compares in time that depends only on the lengths.
bool constantTimeEqual(ByteView a, ByteView b);

// Overwrites memory that held a secret.
void wipe(void* data, std::size_t n);

// Keeps the cryptographic library's state until the process ends instead of
// freeing it at exit. Called first in the main of a program whose worker
// threads may still be finishing as it exits (Qt's pool threads are detached):
// the library's exit handler would otherwise free its state under them, and
// drop the state of each thread that ends after it.
void keepLibraryStateUntilExit();

// Shown every buffer just before wipe() clears it, so that tests can tell that a
// secret was wiped; none is set outside tests.
using WipeObserver = void (*)(const std::uint8_t* data, std::size_t n);
void setWipeObserver(WipeObserver observer);

}  // namespace Crypto

class Ed25519PublicKey {
 public:
  static constexpr std::size_t keySize = 32;
  static constexpr std::size_t signatureSize = 64;

  // No value unless exactly 32 bytes that form a key.
  static std::optional<Ed25519PublicKey> fromRaw(ByteView raw);

  const Bytes& raw() const { return raw_; }
  // False for a signature of the wrong length or one that does not verify.
  bool verify(ByteView signature, ByteView message) const;

  bool operator==(const Ed25519PublicKey& other) const { return raw_ == other.raw_; }

 private:
  explicit Ed25519PublicKey(Bytes raw) : raw_(std::move(raw)) {}
  Bytes raw_;
};

class Ed25519PrivateKey {
 public:
  static constexpr std::size_t keySize = 32;

  static Ed25519PrivateKey generate();
  // No value unless exactly 32 bytes (the seed).
  static std::optional<Ed25519PrivateKey> fromRaw(ByteView raw);

  Ed25519PrivateKey(const Ed25519PrivateKey& other);
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey& other);
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  ~Ed25519PrivateKey();

  // The 32-byte seed.
  Bytes raw() const;
  Ed25519PublicKey publicKey() const;
  Bytes sign(ByteView message) const;

 private:
  explicit Ed25519PrivateKey(const std::array<std::uint8_t, keySize>& seed);
  std::array<std::uint8_t, keySize> seed_{};
};

// AES-256-GCM with a 12-byte nonce and a 16-byte tag.
namespace AESGCM {
constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

struct SealedBox {
  Bytes nonce;       // 12 bytes
  Bytes ciphertext;  // same length as the plaintext
  Bytes tag;         // 16 bytes
};

// Throws CryptoError for a key or nonce of the wrong size.
SealedBox seal(ByteView key, ByteView plaintext, ByteView nonce, ByteView associatedData = {});
SealedBox seal(ByteView key, ByteView plaintext);
// No value when the key, nonce or tag have the wrong size or authentication fails.
std::optional<Bytes> open(ByteView key, const SealedBox& box, ByteView associatedData = {});
}  // namespace AESGCM

}  // namespace vostrand
