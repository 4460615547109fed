/*
 * Wraps OpenSSL for hashing, HMAC, secure random bytes, constant-time comparison, memory wiping,
 * Ed25519 keys and AES-256-GCM sealing. Each OpenSSL object is held in a unique_ptr with its
 * matching free function, so it is released on every return and throw. Library failures throw
 * CryptoError. Checks on outside input, such as parsing a public key, verifying a signature or
 * opening a sealed box, answer false or no value instead.
 */
#include "VostrandCore/Foundation/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>

namespace vostrand {

// Each byte becomes two digits, high nibble first: 0xAF gives "af".
std::string hexString(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

namespace {

const EVP_MD* digestFor(Crypto::HashAlgorithm algorithm) {
  switch (algorithm) {
    case Crypto::HashAlgorithm::sha1: return EVP_sha1();
    case Crypto::HashAlgorithm::sha256: return EVP_sha256();
    case Crypto::HashAlgorithm::sha512: return EVP_sha512();
  }
  // Reached only for a value outside the enum's three cases.
  throw CryptoError("unknown hash algorithm");
}

struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using MDCtx = std::unique_ptr<EVP_MD_CTX, MDCtxDeleter>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

}  // namespace

namespace Crypto {

Bytes hash(HashAlgorithm algorithm, ByteView data) {
  // The buffer starts at the largest digest size and is shrunk to the length OpenSSL reports: 20
  // bytes for SHA-1, 32 for SHA-256, 64 for SHA-512.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, digestFor(algorithm), nullptr) != 1) {
    throw CryptoError("digest failed");
  }
  out.resize(length);
  return out;
}

Bytes sha1(ByteView data) { return hash(HashAlgorithm::sha1, data); }
Bytes sha256(ByteView data) { return hash(HashAlgorithm::sha256, data); }
Bytes sha512(ByteView data) { return hash(HashAlgorithm::sha512, data); }

Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // HMAC() takes a NULL key as "no key"; an empty key needs a valid pointer.
  static const std::uint8_t empty = 0;
  const std::uint8_t* keyData = key.empty() ? &empty : key.data();
  if (HMAC(digestFor(algorithm), keyData, static_cast<int>(key.size()), data.data(), data.size(), out.data(),
           &length) == nullptr) {
    throw CryptoError("HMAC failed");
  }
  out.resize(length);
  return out;
}

void fillRandom(std::uint8_t* out, std::size_t n) {
  // A zero-length request returns before calling RAND_bytes. Any other failure throws rather than
  // leave the buffer partly filled.
  if (n == 0) return;
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw CryptoError("secure random generator failed");
}

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  fillRandom(out.data(), n);
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  // Only the length check exits early. Buffers of equal size are compared in time independent of
  // where they differ, and two empty buffers are equal.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
// The observer is atomic so that it can be set while other threads wipe.
std::atomic<WipeObserver> wipeObserver{nullptr};
}  // namespace

void wipe(void* data, std::size_t n) {
  if (data == nullptr || n == 0) return;
  // The observer sees the bytes just before OPENSSL_cleanse overwrites them.
  if (const WipeObserver observer = wipeObserver.load()) observer(static_cast<const std::uint8_t*>(data), n);
  OPENSSL_cleanse(data, n);
}

void setWipeObserver(WipeObserver observer) { wipeObserver.store(observer); }

void keepLibraryStateUntilExit() {
  // OPENSSL_INIT_NO_ATEXIT stops OpenSSL from tearing down its state in an exit handler, so crypto
  // calls made during process exit still find it.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) throw CryptoError("OpenSSL initialisation failed");
}

}  // namespace Crypto

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(ByteView raw) {
  if (raw.size() != keySize) return std::nullopt;
  // OpenSSL builds a key here only to confirm it accepts the bytes. The object is then freed, and
  // only the raw bytes are kept.
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return std::nullopt;
  return Ed25519PublicKey(Bytes(raw.begin(), raw.end()));
}

bool Ed25519PublicKey::verify(ByteView signature, ByteView message) const {
  // A signature of the wrong size, or any OpenSSL setup failure, reads as an invalid signature
  // rather than an error.
  if (signature.size() != signatureSize) return false;
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
  if (!key) return false;
  MDCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Ed25519 signs and verifies in one shot with no separate digest, so the whole message is passed
  // at once.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Ed25519PrivateKey::Ed25519PrivateKey(const std::array<std::uint8_t, keySize>& seed) : seed_(seed) {}
Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other) = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(const Ed25519PrivateKey& other) = default;
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
// The seed is wiped on destruction. Each copy holds its own array, so each copy wipes its own
// seed.
Ed25519PrivateKey::~Ed25519PrivateKey() { Crypto::wipe(seed_.data(), seed_.size()); }

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  std::array<std::uint8_t, keySize> seed{};
  Crypto::fillRandom(seed.data(), seed.size());
  Ed25519PrivateKey key(seed);
  // The stack copy of the seed is wiped once the key holds it, as it is in fromRaw.
  Crypto::wipe(seed.data(), seed.size());
  return key;
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromRaw(ByteView raw) {
  if (raw.size() != keySize) return std::nullopt;
  std::array<std::uint8_t, keySize> seed{};
  std::memcpy(seed.data(), raw.data(), keySize);
  Ed25519PrivateKey key(seed);
  Crypto::wipe(seed.data(), seed.size());
  return key;
}

Bytes Ed25519PrivateKey::raw() const { return Bytes(seed_.begin(), seed_.end()); }

Ed25519PublicKey Ed25519PrivateKey::publicKey() const {
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  if (!key) throw CryptoError("Ed25519 key creation failed");
  Bytes pub(Ed25519PublicKey::keySize);
  std::size_t length = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != pub.size()) {
    throw CryptoError("Ed25519 public key failed");
  }
  // The derived key goes back through fromRaw, so it is checked the same way as a key received
  // from outside.
  auto result = Ed25519PublicKey::fromRaw(pub);
  if (!result) throw CryptoError("Ed25519 public key invalid");
  return *result;
}

Bytes Ed25519PrivateKey::sign(ByteView message) const {
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  if (!key) throw CryptoError("Ed25519 key creation failed");
  MDCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw CryptoError("Ed25519 signing failed");
  }
  Bytes signature(Ed25519PublicKey::signatureSize);
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    throw CryptoError("Ed25519 signing failed");
  }
  return signature;
}

namespace AESGCM {

SealedBox seal(ByteView key, ByteView plaintext, ByteView nonce, ByteView associatedData) {
  if (key.size() != keySize) throw CryptoError("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != nonceSize) throw CryptoError("AES-256-GCM needs a 12-byte nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    throw CryptoError("AES-GCM init failed");
  }
  int length = 0;
  // Associated data is fed with a null output buffer before the plaintext, so it is authenticated
  // but not encrypted. Empty data skips the call.
  if (!associatedData.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, associatedData.data(), static_cast<int>(associatedData.size())) !=
          1) {
    throw CryptoError("AES-GCM failed");
  }
  SealedBox box;
  box.nonce.assign(nonce.begin(), nonce.end());
  // GCM is a stream mode: the update writes every byte and the final step none,
  // so the final step gets a scratch buffer (the ciphertext may be empty).
  box.ciphertext.resize(plaintext.size());
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), box.ciphertext.data(), &length, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    throw CryptoError("AES-GCM failed");
  }
  std::uint8_t scratch[16];
  int finalLength = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), scratch, &finalLength) != 1) {
    throw CryptoError("AES-GCM failed");
  }
  // The tag can be read only after the final step.
  box.tag.resize(tagSize);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, box.tag.data()) != 1) {
    throw CryptoError("AES-GCM tag failed");
  }
  return box;
}

SealedBox seal(ByteView key, ByteView plaintext) {
  // A fresh random nonce is drawn on each call and stored in the box, so open needs nothing beyond
  // the key and the box.
  const Bytes nonce = Crypto::randomBytes(nonceSize);
  return seal(key, plaintext, nonce);
}

std::optional<Bytes> open(ByteView key, const SealedBox& box, ByteView associatedData) {
  // Wrong sizes give no value instead of throwing, unlike seal.
  if (key.size() != keySize || box.nonce.size() != nonceSize || box.tag.size() != tagSize) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.nonce.data()) != 1) {
    return std::nullopt;
  }
  int length = 0;
  if (!associatedData.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, associatedData.data(), static_cast<int>(associatedData.size())) !=
          1) {
    return std::nullopt;
  }
  Bytes plaintext(box.ciphertext.size());
  if (!box.ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, box.ciphertext.data(),
                                                   static_cast<int>(box.ciphertext.size())) != 1) {
    return std::nullopt;
  }
  // The tag is copied because the control call takes a non-const pointer.
  Bytes tag = box.tag;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1) return std::nullopt;
  std::uint8_t scratch[16];
  int finalLength = 0;
  // The final step is where the tag is checked. On a mismatch the decrypted bytes are wiped before
  // being dropped, so unauthenticated plaintext never leaves this function.
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLength) != 1) {
    Crypto::wipe(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace AESGCM

}  // namespace vostrand
