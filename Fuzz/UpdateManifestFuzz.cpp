// Decodes arbitrary bytes as an update manifest and verifies it against a fixed
// key. Decoding may fail only with DecodingError and verifying only with
// UpdateError; a manifest that verifies must have been signed, which a fuzzer
// cannot do, so verification must never succeed.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Update/UpdateManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrand;
  static const Bytes publicKey = Ed25519PrivateKey::fromRaw(Bytes(32, 1))->publicKey().raw();
  try {
    const auto manifest =
        UpdateManifest::fromJSON(JSONCoding::parse(std::string_view(reinterpret_cast<const char*>(data), size)));
    try {
      manifest.verify(publicKey, 1, {99, 0, 0});
      __builtin_trap();
    } catch (const UpdateError&) {
    }
  } catch (const DecodingError&) {
  }
  return 0;
}
