#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "VostrandCore/Backup/BackupSnapshot.h"
#include "VostrandCore/Backup/CloudBackupError.h"
#include "VostrandCore/Foundation/Bytes.h"

// Seals a backup snapshot into the cloud backup envelope and opens it again.
//
// Envelope: the JSON object {"version": 1, "sealedBox": Base64(nonce | ciphertext | tag)},
// AES-256-GCM under the 32 bytes written by the recovery key (64 hexadecimal
// characters, no derivation), with the additional data "pelmora-cloud-backup-v1".
// The key never travels with the envelope.
namespace vostrand::CloudBackupCrypto {

// Longest snapshot JSON that is sealed or accepted after decryption.
constexpr std::size_t maximumSnapshotSize = 8'388'608;
// Longest envelope that open() parses; measured before anything else.
constexpr std::size_t maximumEnvelopeSize = 8'389'632;

// 64 upper-case hexadecimal characters of 32 fresh random bytes.
std::string newRecoveryKey();

// Upper-cases, drops white space and hyphens, and requires exactly 64
// hexadecimal characters; throws CloudBackupError(invalidRecoveryKey).
std::string normalizeRecoveryKey(std::string_view key);

// Throws CloudBackupError (unsupportedVersion, backupTooLarge, invalidRecoveryKey,
// invalidBackup); an encoder failure (text that is not UTF-8) passes through.
Bytes seal(const BackupSnapshot& snapshot, std::string_view recoveryKey);

// Throws only CloudBackupError. The snapshot comes back as the constructor would
// make it: version 1 and agent access off for every account.
BackupSnapshot open(ByteView envelope, std::string_view recoveryKey);

}  // namespace vostrand::CloudBackupCrypto
