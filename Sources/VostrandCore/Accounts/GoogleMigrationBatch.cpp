/*
 * Decodes a Google Authenticator export link into accounts. fromURI checks the otpauth-migration
 * scheme and offline host, takes the first data query item, repairs URL-safe or unpadded Base64
 * and decodes it, then walks the payload with ProtoReader: field 1 entries go to parseAccount,
 * fields 2 to 5 give version and batch position, and others are skipped. Entries that decode but
 * cannot be used are counted as skipped instead of failing the batch; malformed bytes throw
 * invalidPayload. Limits on payload size, entry count and secret size bound the work.
 */
#include "VostrandCore/Accounts/GoogleMigrationBatch.h"

#include <limits>
#include <optional>
#include <string>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

namespace {

// One export code holds far less; these bound the memory and time one scanned
// code can cost.
constexpr std::size_t kMaxPayloadBytes = 512000;
constexpr std::int64_t kMaxEntries = 200;
constexpr std::size_t kMaxSecretBytes = 512;
// Values above this would turn negative as std::int64_t, so lengths and integer fields above it
// are rejected.
constexpr std::uint64_t kSignedLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

[[noreturn]] void invalidPayload() { throw GoogleMigrationError(GoogleMigrationError::invalidPayload); }

// A forward-only reader of the protocol-buffers wire format over one byte array.
class ProtoReader {
 public:
  // A key varint split into the field number (upper bits) and the wire type (low three bits).
  struct Key {
    std::uint64_t field;
    std::uint64_t wire;
  };

  // Every read throws invalidPayload instead of running past the end of the bytes.
  explicit ProtoReader(ByteView bytes) : bytes_(bytes) {}

  bool atEnd() const { return offset_ >= bytes_.size(); }

  // Little-endian groups of 7 bits, at most 10 bytes; the 10th may only be 0 or 1.
  std::uint64_t readVarint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (atEnd()) invalidPayload();
      const std::uint8_t byte = bytes_[offset_++];
      // Nine bytes carry 63 bits, leaving only bit 63 for the tenth; a larger byte would not fit
      // in 64 bits. Example: 0xAC 0x02 gives 0x2C | (2 << 7) = 300.
      if (i == 9 && byte > 1) invalidPayload();
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    // Ten bytes that all have the continuation bit set are rejected.
    invalidPayload();
  }

  // A key below 8 names field 0, which does not exist.
  Key readKey() {
    const std::uint64_t key = readVarint();
    // Example: 0x0A gives field 1, wire type 2.
    if (key < 8) invalidPayload();
    return {key >> 3, key & 7};
  }

  // A varint that must fit a signed 64-bit integer without turning negative.
  std::int64_t readNonNegative() {
    const std::uint64_t value = readVarint();
    if (value > kSignedLimit) invalidPayload();
    return static_cast<std::int64_t>(value);
  }

  ByteView readLengthDelimited() {
    const std::uint64_t length = readVarint();
    // Comparing with the remaining count rather than adding to offset_ keeps a huge length from
    // overflowing.
    if (length > kSignedLimit || length > bytes_.size() - offset_) invalidPayload();
    const ByteView value = bytes_.subspan(offset_, static_cast<std::size_t>(length));
    offset_ += static_cast<std::size_t>(length);
    return value;
  }

  // Moves past a field this code does not read; the wire type alone says how long it is.
  void skip(std::uint64_t wire) {
    switch (wire) {
      case 0: readVarint(); return;
      case 1: advance(8); return;
      case 2: readLengthDelimited(); return;
      case 5: advance(4); return;
      default: invalidPayload();  // groups (3, 4) and the unused types 6 and 7
    }
  }

 private:
  void advance(std::size_t count) {
    if (count > bytes_.size() - offset_) invalidPayload();
    offset_ += count;
  }

  ByteView bytes_;
  std::size_t offset_ = 0;
};

// Invalid UTF-8 makes the whole payload invalid, not only this entry.
std::string utf8Text(ByteView bytes) {
  std::string text = toString(bytes);
  if (!Unicode::isValidUTF8(text)) invalidPayload();
  return text;
}

// No value when the entry is well formed but not something this system can use.
std::optional<OTPAccount> parseAccount(ByteView entry) {
  // Bytes fields are 1 secret, 2 name, 3 issuer; integer fields are 4 algorithm, 5 digits, 6 type.
  // A repeated field keeps its last value, and a known field number with another wire type is
  // skipped.
  Bytes secret;
  std::string name;
  std::string issuer;
  std::uint64_t algorithm = 0;
  std::uint64_t digits = 0;
  std::uint64_t type = 0;

  ProtoReader reader(entry);
  while (!reader.atEnd()) {
    const auto key = reader.readKey();
    if (key.wire == 2 && key.field >= 1 && key.field <= 3) {
      const ByteView value = reader.readLengthDelimited();
      if (key.field == 1) secret.assign(value.begin(), value.end());
      if (key.field == 2) name = utf8Text(value);
      if (key.field == 3) issuer = utf8Text(value);
    } else if (key.wire == 0 && key.field >= 4 && key.field <= 6) {
      const auto value = static_cast<std::uint64_t>(reader.readNonNegative());
      if (key.field == 4) algorithm = value;
      if (key.field == 5) digits = value;
      if (key.field == 6) type = value;
    } else {
      reader.skip(key.wire);
    }
  }

  // Type 1 is a counter-based entry; 0 (unspecified) and 2 are time-based.
  if (secret.empty() || secret.size() > kMaxSecretBytes) return std::nullopt;
  if (type != 0 && type != 2) return std::nullopt;
  // Algorithm 0 to 3 and digits 0 to 2 pass; algorithm 0 and 1 mean SHA-1, and digits 0 and 1 give
  // six-digit codes.
  if (algorithm > 3 || digits > 2) return std::nullopt;

  name = Unicode::trimmed(name);
  issuer = Unicode::trimmed(issuer);
  if (!issuer.empty()) {
    // Exporters often repeat the issuer in front of the name ("Issuer:name").
    if (Unicode::lowercased(name).starts_with(Unicode::lowercased(issuer) + ":")) {
      // The cut is counted in graphemes of the original name, the issuer's count plus one for the
      // colon, not in bytes of the lowercased text. Example: issuer "Acme", name "acme:bob" drops
      // 5 graphemes and leaves "bob".
      const std::size_t prefix = Unicode::graphemePrefix(name, Unicode::graphemeCount(issuer) + 1).size();
      name = Unicode::trimmed(std::string_view(name).substr(prefix));
    }
  } else if (const auto colon = name.find(':'); colon != std::string::npos) {
    issuer = Unicode::trimmed(std::string_view(name).substr(0, colon));
    name = Unicode::trimmed(std::string_view(name).substr(colon + 1));
  }
  if (name.empty()) return std::nullopt;

  const OTPAlgorithm hash = algorithm == 2   ? OTPAlgorithm::sha256
                            : algorithm == 3 ? OTPAlgorithm::sha512
                                             : OTPAlgorithm::sha1;
  // The secret is kept re-encoded as Base32; the period is 30 and the final flag false for every
  // imported entry.
  return OTPAccount(UUID::random(), issuer, name, Base32::encode(secret), hash, digits == 2 ? 8 : 6, 30, false);
}

// Standard Base64 that, like the common decoders exporters are tested with,
// ignores stray bits in the last character before the padding.
std::optional<Bytes> decodeBase64(std::string text) {
  static const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() >= 4 && text.size() % 4 == 0) {
    // With "==" only the top 2 bits of the last data character count, with "=" the top 4, and the
    // mask clears the rest. Example: "Zh==" becomes "Zg==", as 'h' (33) & 0x30 is 32, 'g'; both
    // stand for the same byte.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    if (padding > 0) {
      char& last = text[text.size() - padding - 1];
      if (const auto value = alphabet.find(last); value != std::string_view::npos) {
        last = alphabet[value & (padding == 2 ? 0x30 : 0x3C)];
      }
    }
  }
  return Base64::decode(text);
}

}  // namespace

GoogleMigrationBatch GoogleMigrationBatch::fromURI(std::string_view text) {
  const auto url = URLComponents::parse(Unicode::trimmed(text));
  if (!url) throw GoogleMigrationError(GoogleMigrationError::invalidLink);
  // ASCII-only lowercasing, so scheme and host compare without regard to case.
  const auto lower = [](std::string value) {
    for (char& c : value) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return value;
  };
  if (!url->scheme || lower(*url->scheme) != "otpauth-migration" || !url->host || lower(*url->host) != "offline") {
    throw GoogleMigrationError(GoogleMigrationError::invalidLink);
  }

  std::optional<std::string> data;
  // Only the first "data" item is used.
  if (const auto items = url->queryItems()) {
    for (const auto& item : *items) {
      if (item.name == "data") {
        data = item.value;
        break;
      }
    }
  }
  if (!data) throw GoogleMigrationError(GoogleMigrationError::invalidLink);

  // Accept URL-safe and unpadded Base64, and "+" that became a space on the way.
  std::string base64 = std::move(*data);
  // A query decoder turns "+" into a space, so spaces go back to "+"; "=" is then appended until
  // the length is a multiple of 4.
  for (char& c : base64) {
    if (c == ' ' || c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (base64.size() % 4 != 0) base64.push_back('=');
  const auto payload = decodeBase64(std::move(base64));
  // The size limit is checked on the decoded bytes, before any parsing.
  if (!payload || payload->size() > kMaxPayloadBytes) invalidPayload();

  std::vector<OTPAccount> accounts;
  std::int64_t skipped = 0;
  // Values used when a field is absent: version 1, one code in the export, index 0, id 0.
  std::int64_t version = 1;
  std::int64_t batchSize = 1;
  std::int64_t batchIndex = 0;
  std::int64_t batchID = 0;

  ProtoReader reader(*payload);
  while (!reader.atEnd()) {
    const auto key = reader.readKey();
    if (key.field == 1 && key.wire == 2) {
      // Checked before reading each entry and counting accepted and skipped ones alike, so a 201st
      // entry fails the whole payload.
      if (static_cast<std::int64_t>(accounts.size()) + skipped >= kMaxEntries) invalidPayload();
      const ByteView entry = reader.readLengthDelimited();
      std::optional<OTPAccount> account;
      try {
        account = parseAccount(entry);
      } catch (const GoogleMigrationError&) {
        throw;
      } catch (const Error&) {
        invalidPayload();
      }
      if (account) {
        accounts.push_back(std::move(*account));
      } else {
        ++skipped;
      }
    } else if (key.wire == 0 && key.field >= 2 && key.field <= 5) {
      const std::int64_t value = reader.readNonNegative();
      if (key.field == 2) version = value;
      if (key.field == 3) batchSize = value;
      if (key.field == 4) batchIndex = value;
      if (key.field == 5) batchID = value;
    } else {
      reader.skip(key.wire);
    }
  }

  // These checks run only after the whole payload has been read; an unsupported version is
  // reported before a bad batch position or an empty result.
  if (version != 1 && version != 2) throw GoogleMigrationError(GoogleMigrationError::unsupportedVersion);
  // Example: batchSize 3 allows batchIndex 0, 1 and 2.
  if (batchSize < 1 || batchSize > 100 || batchIndex >= batchSize) invalidPayload();
  if (accounts.empty()) throw GoogleMigrationError(GoogleMigrationError::noSupportedAccounts);
  return GoogleMigrationBatch(std::move(accounts), batchSize, batchIndex, batchID, skipped);
}

}  // namespace vostrand
