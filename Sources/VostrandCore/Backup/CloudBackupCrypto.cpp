/*
 * Implements the cloud backup envelope, where a recovery key is 64 upper-case hex characters that
 * spell the AES key bytes directly. seal serializes the snapshot, encrypts it with a fresh random
 * nonce and a fixed additional-data label, and wraps nonce, ciphertext and tag in a versioned JSON
 * object. open reverses each step and turns any other exception into CloudBackupError. Key bytes
 * and plaintext copies are wiped by the SymmetricKey and WipeOnExit guards on every exit, throws
 * included.
 */
#include "VostrandCore/Backup/CloudBackupCrypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand::CloudBackupCrypto {

namespace {

constexpr std::string_view associatedData = "pelmora-cloud-backup-v1";
constexpr std::size_t recoveryKeyLength = 64;

bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Meaningful only after isUpperHexDigit has passed: 'C' gives 'C' - 'A' + 10 = 12.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Holds the AES key and wipes it when it goes.
struct SymmetricKey {
  Bytes bytes;
  ~SymmetricKey() { Crypto::wipe(bytes.data(), bytes.size()); }
};

// Wipes a buffer of plaintext secrets on every way out of a scope.
template <typename Buffer>
struct WipeOnExit {
  // Holds a reference, so the buffer must outlive the guard; declaring the guard after the buffer
  // destroys it first.
  Buffer& buffer;
  ~WipeOnExit() { Crypto::wipe(buffer.data(), buffer.size()); }
};

SymmetricKey symmetricKey(std::string_view recoveryKey) {
  std::string normalized = normalizeRecoveryKey(recoveryKey);
  SymmetricKey key;
  key.bytes.reserve(AESGCM::keySize);
  // normalized holds exactly 64 hex characters here, so i + 1 is in range; "3F" becomes 3 << 4 |
  // 15 = 63.
  for (std::size_t i = 0; i < normalized.size(); i += 2) {
    key.bytes.push_back(static_cast<std::uint8_t>(hexValue(normalized[i]) << 4 | hexValue(normalized[i + 1])));
  }
  Crypto::wipe(normalized.data(), normalized.size());
  if (key.bytes.size() != AESGCM::keySize) throw CloudBackupError(CloudBackupError::invalidRecoveryKey);
  return key;
}

}  // namespace

std::string newRecoveryKey() {
  Bytes bytes = Crypto::randomBytes(AESGCM::keySize);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string key;
  key.reserve(recoveryKeyLength);
  for (auto b : bytes) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0x0F]);
  }
  Crypto::wipe(bytes.data(), bytes.size());
  return key;
}

std::string normalizeRecoveryKey(std::string_view key) {
  if (!Unicode::isValidUTF8(key)) throw CloudBackupError(CloudBackupError::invalidRecoveryKey);
  // Each form the key passes through on the way is a copy of it, wiped before
  // it is let go (a stored key is upper case already: its upper-cased copy is
  // the key itself).
  std::string upper = Unicode::uppercased(key);
  std::u32string decoded = Unicode::decodeUTF8(upper);
  Crypto::wipe(upper.data(), upper.size());
  std::u32string kept;
  kept.reserve(decoded.size());
  for (char32_t c : decoded) {
    // Dropping white space and hyphens lets a user paste the key in groups separated by spaces,
    // line breaks or dashes.
    if (Unicode::isWhiteSpace(c) || c == U'-') continue;
    kept.push_back(c);
  }
  Crypto::wipe(decoded.data(), decoded.size() * sizeof(char32_t));
  std::string result = Unicode::encodeUTF8(kept);
  Crypto::wipe(kept.data(), kept.size() * sizeof(char32_t));
  // Length is measured in bytes after re-encoding, so any remaining non-ASCII character fails here
  // or in the hex test.
  if (result.size() != recoveryKeyLength || !std::all_of(result.begin(), result.end(), isUpperHexDigit)) {
    Crypto::wipe(result.data(), result.size());
    throw CloudBackupError(CloudBackupError::invalidRecoveryKey);
  }
  return result;
}

Bytes seal(const BackupSnapshot& snapshot, std::string_view recoveryKey) {
  if (snapshot.version != 1) throw CloudBackupError(CloudBackupError::unsupportedVersion);
  std::string plaintext = snapshot.toJSON().dump();
  const WipeOnExit<std::string> wipePlaintext{plaintext};
  // The limit applies to the JSON text and is checked before the key is parsed, so an oversized
  // snapshot reports backupTooLarge even when the key is also bad.
  if (plaintext.size() > maximumSnapshotSize) throw CloudBackupError(CloudBackupError::backupTooLarge);
  const SymmetricKey key = symmetricKey(recoveryKey);

  const auto box = AESGCM::seal(key.bytes, byteView(plaintext), Crypto::randomBytes(AESGCM::nonceSize),
                                byteView(associatedData));
  // open() splits the box by fixed nonce and tag sizes, so a box of any other shape is refused
  // rather than written.
  if (box.nonce.size() != AESGCM::nonceSize || box.tag.size() != AESGCM::tagSize) {
    throw CloudBackupError(CloudBackupError::invalidBackup);
  }
  Bytes combined;
  combined.reserve(box.nonce.size() + box.ciphertext.size() + box.tag.size());
  combined.insert(combined.end(), box.nonce.begin(), box.nonce.end());
  combined.insert(combined.end(), box.ciphertext.begin(), box.ciphertext.end());
  combined.insert(combined.end(), box.tag.begin(), box.tag.end());

  const nlohmann::json envelope{{"version", 1}, {"sealedBox", Base64::encode(combined)}};
  return toBytes(envelope.dump());
}

BackupSnapshot open(ByteView envelope, std::string_view recoveryKey) {
  // Measured on the raw bytes before any parsing, which bounds the work an oversized input can
  // cause.
  if (envelope.size() > maximumEnvelopeSize) throw CloudBackupError(CloudBackupError::backupTooLarge);

  std::int64_t version = 0;
  Bytes sealedBox;
  try {
    const auto object = JSONCoding::parse(
        std::string_view(reinterpret_cast<const char*>(envelope.data()), envelope.size()));
    version = JSONCoding::integer(object, "version");
    sealedBox = JSONCoding::base64(object, "sealedBox");
  } catch (const std::exception&) {
    throw CloudBackupError(CloudBackupError::invalidBackup);
  }
  if (version != 1) throw CloudBackupError(CloudBackupError::unsupportedVersion);

  try {
    constexpr std::size_t overhead = AESGCM::nonceSize + AESGCM::tagSize;
    // Fewer bytes than nonce plus tag cannot hold even an empty ciphertext; exactly that many
    // gives an empty ciphertext.
    if (sealedBox.size() < overhead) throw CloudBackupError(CloudBackupError::invalidBackup);
    AESGCM::SealedBox box;
    box.nonce.assign(sealedBox.begin(), sealedBox.begin() + AESGCM::nonceSize);
    box.ciphertext.assign(sealedBox.begin() + AESGCM::nonceSize, sealedBox.end() - AESGCM::tagSize);
    box.tag.assign(sealedBox.end() - AESGCM::tagSize, sealedBox.end());

    const SymmetricKey key = symmetricKey(recoveryKey);
    auto plaintext = AESGCM::open(key.bytes, box, byteView(associatedData));
    // A wrong recovery key and altered data both fail authentication here, and both report
    // invalidBackup.
    if (!plaintext) throw CloudBackupError(CloudBackupError::invalidBackup);
    const WipeOnExit<Bytes> wipePlaintext{*plaintext};
    if (plaintext->size() > maximumSnapshotSize) throw CloudBackupError(CloudBackupError::invalidBackup);

    const auto decoded = BackupSnapshot::fromJSON(JSONCoding::parse(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size())));
    if (decoded.version != 1) throw CloudBackupError(CloudBackupError::unsupportedVersion);
    // Rebuilt through the constructor so agent access ends up off on every account, whatever the
    // stored flags said.
    return BackupSnapshot(decoded.accounts, decoded.labels, decoded.labelAssignments, decoded.order,
                          decoded.createdAt);
  } catch (const CloudBackupError&) {
    // CloudBackupErrors raised above keep their kind; any other exception, such as one from the
    // snapshot decoder, becomes invalidBackup.
    throw;
  } catch (const std::exception&) {
    throw CloudBackupError(CloudBackupError::invalidBackup);
  }
}

}  // namespace vostrand::CloudBackupCrypto
