// Opens arbitrary bytes as a cloud backup envelope, and seals the same bytes as
// a snapshot's plaintext to open them again, so that the snapshot decoder behind
// the authentication tag is reached too. Opening may fail only with
// CloudBackupError; anything else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "VostrandCore/Backup/CloudBackupCrypto.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

vostrand::Bytes keyBytes() {
  vostrand::Bytes out;
  for (std::size_t i = 0; i < kKey.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(kKey.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrand;
  const ByteView input(data, size);
  try {
    CloudBackupCrypto::open(input, kKey);
  } catch (const CloudBackupError&) {
  }

  static const Bytes key = keyBytes();
  const auto box = AESGCM::seal(key, input, Bytes(AESGCM::nonceSize, 7), byteView("pelmora-cloud-backup-v1"));
  Bytes combined = box.nonce;
  combined.insert(combined.end(), box.ciphertext.begin(), box.ciphertext.end());
  combined.insert(combined.end(), box.tag.begin(), box.tag.end());
  const std::string envelope = nlohmann::json{{"version", 1}, {"sealedBox", Base64::encode(combined)}}.dump();
  try {
    const auto snapshot = CloudBackupCrypto::open(byteView(envelope), kKey);
    // What opens must seal again under the same rules.
    if (snapshot.version != 1) __builtin_trap();
    for (const auto& account : snapshot.accounts) {
      if (account.agentAccess) __builtin_trap();
    }
    try {
      CloudBackupCrypto::seal(snapshot, kKey);
    } catch (const nlohmann::json::type_error&) {
      // Text that is not UTF-8 cannot be written back; the reader takes JSON
      // escapes that decode to such text.
    }
  } catch (const CloudBackupError&) {
  }
  return 0;
}
