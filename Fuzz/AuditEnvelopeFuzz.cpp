// Runs the sealed audit log's reader on arbitrary bytes against the JSON tree
// reading it stands in for. Whatever the direct reader accepts, the tree must
// read to the same envelope; the full reader must accept exactly what the tree
// accepts, with the same result; and encoding what was read must give the bytes
// the JSON tree gives for it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Keychain/AuditCoding.h"

using namespace vostrand;
using json = nlohmann::json;

namespace {

std::optional<AuditCoding::Envelope> treeDecode(std::string_view text) {
  try {
    return AuditCoding::decodeEnvelopeTree(text);
  } catch (const DecodingError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<AuditCoding::Envelope> fullDecode(std::string_view text) {
  try {
    return AuditCoding::decodeEnvelope(text);
  } catch (const DecodingError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = treeDecode(text);
  const auto direct = AuditCoding::decodeCanonicalEnvelope(text);
  if (direct && (!expected || !(*direct == *expected))) __builtin_trap();
  const auto full = fullDecode(text);
  if (full.has_value() != expected.has_value() || (full && !(*full == *expected))) __builtin_trap();

  if (expected) {
    const json payload{{"version", expected->version}, {"events", AuditEvent::listToJSON(expected->events)}};
    const std::string tree = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string encoded = AuditCoding::encodePayload(expected->version, expected->events);
    if (encoded != tree) __builtin_trap();
    const std::string envelope =
        json{{"payload", payload}, {"mac", Base64::encode(expected->mac)}}.dump(-1, ' ', false,
                                                                             json::error_handler_t::replace);
    if (AuditCoding::encodeEnvelope(expected->mac, encoded) != envelope) __builtin_trap();
  }
  return 0;
}
