// pelmora-bundle-sign: signs an assembled Pelmora.app with the publisher's key,
// or shows who signed one.
//
//   pelmora-bundle-sign sign BUNDLE KEY-FILE
//   pelmora-bundle-sign verify BUNDLE
//
// The key file holds the Base64 of a 32-byte Ed25519 private key (the seed) on
// one line; `openssl rand -base64 32` makes one. Keep it owner-only and out of
// the source tree. Both commands print the signer's public key (Base64) and exit
// 0, or print the reason on standard error and exit 1 (2 for a wrong command line).
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Unicode.h"
#include "VostrandCore/Update/BundleSignature.h"

using namespace vostrand;

namespace {

int usage() {
  std::cerr << "usage: pelmora-bundle-sign sign BUNDLE KEY-FILE\n"
               "       pelmora-bundle-sign verify BUNDLE\n";
  return 2;
}

std::optional<Ed25519PrivateKey> readKey(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (text.size() > 4096) return std::nullopt;
  auto seed = Base64::decode(Unicode::trimmed(text));
  Crypto::wipe(text.data(), text.size());
  if (!seed) return std::nullopt;
  auto key = Ed25519PrivateKey::fromRaw(*seed);
  Crypto::wipe(seed->data(), seed->size());
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sign" && argc == 4) {
    const auto key = readKey(argv[3]);
    if (!key) {
      std::cerr << "pelmora-bundle-sign: " << argv[3] << " holds no Base64 Ed25519 key of 32 bytes\n";
      return 1;
    }
    try {
      BundleSignature::sign(argv[2], *key);
    } catch (const std::exception& error) {
      std::cerr << "pelmora-bundle-sign: " << error.what() << "\n";
      return 1;
    }
    std::cout << Base64::encode(key->publicKey().raw()) << "\n";
    return 0;
  }
  if (command == "verify" && argc == 3) {
    const auto signer = BundleSignature::verify(argv[2]);
    if (!signer) {
      std::cerr << "pelmora-bundle-sign: " << argv[2] << " carries no intact signature\n";
      return 1;
    }
    std::cout << Base64::encode(signer->raw()) << "\n";
    return 0;
  }
  return usage();
}
