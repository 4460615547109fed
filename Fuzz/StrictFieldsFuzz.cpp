// Runs the strict field check of request bodies on arbitrary bytes. A body it
// accepts that is also valid JSON must be one flat object with exactly the
// required keys, so the decoder behind it never sees an unknown, missing or
// repeated key.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "VostrandCore/LocalAPI/StrictFields.h"

namespace {

const std::vector<std::string_view> keySets[] = {
    {"protocol_version", "agent_id", "request_id", "timestamp", "nonce", "session_id", "operation", "purpose",
     "signature"},
    {"protocol_version", "agent_id", "request_id", "timestamp", "nonce", "session_id", "operation", "purpose",
     "signature", "account_id"},
    {"protocol_version", "agent_id", "name", "public_key", "timestamp", "nonce", "signature"},
    {"a"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vostrand::ByteView body(data, size);
  for (const auto& required : keySets) {
    if (!vostrand::strictFields(body, required)) continue;
    auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) continue;
    if (!parsed.is_object() || parsed.size() != required.size()) __builtin_trap();
    for (const auto& [key, value] : parsed.items()) {
      if (std::find(required.begin(), required.end(), key) == required.end()) __builtin_trap();
      if (value.is_structured()) __builtin_trap();
    }
  }
  return 0;
}
