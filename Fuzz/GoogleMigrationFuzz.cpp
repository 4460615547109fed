// Reads arbitrary input as an authenticator export. Input that starts with a
// NUL byte is a raw payload (the rest), wrapped into a link here so the
// protocol-buffers reader is reached directly; anything else is link text.
// Only the reader's own error may come out, and every batch keeps its limits.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/GoogleMigrationBatch.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Unicode.h"

using namespace vostrand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string link;
  if (size > 0 && data[0] == 0) {
    link = "otpauth-migration://offline?data=";
    for (char c : Base64::encode(ByteView(data + 1, size - 1))) {
      if (c == '+') link += "%2B";
      else if (c == '/') link += "%2F";
      else if (c == '=') link += "%3D";
      else link += c;
    }
  } else {
    link.assign(reinterpret_cast<const char*>(data), size);
  }
  try {
    const auto batch = GoogleMigrationBatch::fromURI(link);
    if (batch.accounts().empty() || batch.skippedCount() < 0) __builtin_trap();
    if (batch.accounts().size() + static_cast<std::size_t>(batch.skippedCount()) > 200) __builtin_trap();
    if (batch.batchSize() < 1 || batch.batchSize() > 100) __builtin_trap();
    if (batch.batchIndex() < 0 || batch.batchIndex() >= batch.batchSize() || batch.batchID() < 0) __builtin_trap();
    for (const auto& account : batch.accounts()) {
      if (account.name.empty() || account.period != 30 || account.agentAccess) __builtin_trap();
      if (!Unicode::isValidUTF8(account.name) || !Unicode::isValidUTF8(account.issuer)) __builtin_trap();
      const auto secret = Base32::decode(account.secret);
      if (!secret || secret->size() > 512) __builtin_trap();
      account.toJSON().dump();
    }
  } catch (const GoogleMigrationError&) {
  }
  return 0;
}
