/*
 * Exercises GoogleMigrationBatch::fromURI, which reads offline migration links whose data
 * parameter holds a Base64 protocol-buffers payload. Each test builds payloads with the small
 * Proto writer, wraps them with link(), and checks the accounts, batch size, index, id and skipped
 * count, or the GoogleMigrationError kind thrown. errorOf and caseName turn each outcome into a
 * comparable name, so tables of cases run in loops. Test entries usually sit beside a good filler
 * entry, so a skipped one shows in skippedCount instead of failing the whole batch with
 * noSupportedAccounts.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/GoogleMigrationBatch.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Unicode.h"

using namespace vostrand;

namespace {

// A tiny protocol-buffers writer: just enough to build export payloads,
// including malformed ones.
struct Proto {
  // The encoded bytes so far. Every writer appends to them and returns *this for chaining.
  Bytes bytes;

  // Appends bytes verbatim; malformed and truncated input is written this way.
  Proto& raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // Base 128, low seven bits first, with the high bit set on every byte but the last: 300 becomes
  // AC 02.
  Proto& varint(std::uint64_t value) {
    while (value >= 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  // A key is the field number shifted left three bits, joined with the wire type: field 1 with
  // type 2 gives 0x0A.
  Proto& key(std::uint64_t field, std::uint64_t wire) { return varint(field << 3 | wire); }
  // Wire type 0: the key followed by a varint value.
  Proto& number(std::uint64_t field, std::uint64_t value) { return key(field, 0).varint(value); }
  // Wire type 2: the key, a varint length, then the bytes themselves.
  Proto& data(std::uint64_t field, const Bytes& value) { return key(field, 2).varint(value.size()).raw(value); }
  Proto& text(std::uint64_t field, std::string_view value) { return data(field, toBytes(value)); }
  // Nests another writer's bytes as a length-delimited field.
  Proto& message(std::uint64_t field, const Proto& value) { return data(field, value.bytes); }
};

// "Hello!" followed by DE AD BE EF: "JBFHX9CSUMMI2IFV" in Base32.
const Bytes kSecret = *Base32::decode("JBFHX9CSUMMI2IFV");

// Entry fields: 1 secret, 2 name, 3 issuer (left out when empty), 4 algorithm, 5 digits, 6 type.
// The defaults 1, 1 and 2 form an entry that is read as SHA-1 with six digits.
Proto entry(std::string_view name, std::string_view issuer = "", std::uint64_t algorithm = 1,
            std::uint64_t digits = 1, std::uint64_t type = 2, const Bytes& secret = kSecret) {
  Proto p;
  p.data(1, secret).text(2, name);
  if (!issuer.empty()) p.text(3, issuer);
  return p.number(4, algorithm).number(5, digits).number(6, type);
}

// Top level: field 1 once per entry, then 2 version, 3 batch size, 4 batch index, 5 batch id.
Proto payload(std::initializer_list<Proto> entries, std::uint64_t version = 1, std::uint64_t size = 1,
              std::uint64_t index = 0, std::uint64_t id = 7) {
  Proto p;
  for (const auto& e : entries) p.message(1, e);
  return p.number(2, version).number(3, size).number(4, index).number(5, id);
}

// Escapes only the three Base64 characters that clash with query syntax; every other character
// passes through.
std::string percentEncoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+') out += "%2B";
    else if (c == '/') out += "%2F";
    else if (c == '=') out += "%3D";
    else out += c;
  }
  return out;
}

// The form the exporting app writes: standard Base64 with escapes.
std::string link(const Bytes& bytes) {
  // Wraps the bytes in standard Base64, then escapes them for the query.
  return "otpauth-migration://offline?data=" + percentEncoded(Base64::encode(bytes));
}
std::string link(const Proto& p) { return link(p.bytes); }

// nullopt means the link was accepted. An exception of any other type escapes and fails the test.
std::optional<GoogleMigrationError::Case> errorOf(const std::string& text) {
  try {
    GoogleMigrationBatch::fromURI(text);
    return std::nullopt;
  } catch (const GoogleMigrationError& e) {
    return e.kind();
  }
}

// Names let EXPECT_STREQ print readable outcomes; "?" covers a value outside the four cases.
const char* caseName(std::optional<GoogleMigrationError::Case> kind) {
  if (!kind) return "accepted";
  switch (*kind) {
    case GoogleMigrationError::invalidLink: return "invalidLink";
    case GoogleMigrationError::invalidPayload: return "invalidPayload";
    case GoogleMigrationError::unsupportedVersion: return "unsupportedVersion";
    case GoogleMigrationError::noSupportedAccounts: return "noSupportedAccounts";
  }
  return "?";
}

}  // namespace

TEST(GoogleMigration, ReadsABatch) {
  // Batch size 3, index 2, id 42. alice has algorithm 1, digits 1, type 2, and bob has 2, 2, 0.
  const auto batch = GoogleMigrationBatch::fromURI(
      link(payload({entry("alice@example.com", "Example", 1, 1, 2), entry("bob", "Shop", 2, 2, 0)}, 1, 3, 2, 42)));
  ASSERT_EQ(batch.accounts().size(), 2u);
  EXPECT_EQ(batch.batchSize(), 3);
  EXPECT_EQ(batch.batchIndex(), 2);
  EXPECT_EQ(batch.batchID(), 42);
  EXPECT_EQ(batch.skippedCount(), 0);

  const OTPAccount& alice = batch.accounts()[0];
  EXPECT_EQ(alice.issuer, "Example");
  EXPECT_EQ(alice.name, "alice@example.com");
  EXPECT_EQ(alice.secret, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(alice.algorithm, OTPAlgorithm::sha1);
  EXPECT_EQ(alice.digits, 6);
  // The payload carries no period, yet 30 is expected, and agent access starts off.
  EXPECT_EQ(alice.period, 30);
  EXPECT_FALSE(alice.agentAccess);

  const OTPAccount& bob = batch.accounts()[1];
  EXPECT_EQ(bob.label(), "Shop: bob");
  EXPECT_EQ(bob.algorithm, OTPAlgorithm::sha256);
  EXPECT_EQ(bob.digits, 8);
  // Each account gets its own id.
  EXPECT_NE(alice.id, bob.id);
}

TEST(GoogleMigration, AcceptsEveryBase64Spelling) {
  // FB EF BE encodes as "++++" and FF FF FF as "////" when aligned; an unknown
  // field in front shifts the alignment until "+", "/" and padding all show,
  // so that every repair step is exercised.
  const Bytes secret = {0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF};
  std::string standard;
  // Twelve lengths of an unknown field 9 shift the entry through every Base64 alignment. The loop
  // stops at the first encoding that shows '+', '/' and '='.
  for (std::size_t shift = 0; shift < 12; ++shift) {
    const Proto p = Proto().text(9, std::string(shift, 'p')).message(1, entry("alice", "", 1, 1, 2, secret));
    standard = Base64::encode(p.bytes);
    if (standard.find('+') != std::string::npos && standard.find('/') != std::string::npos &&
        standard.ends_with('=')) {
      break;
    }
  }
  ASSERT_NE(standard.find('+'), std::string::npos);
  ASSERT_NE(standard.find('/'), std::string::npos);
  ASSERT_TRUE(standard.ends_with('='));
  // Drops the padding.
  std::string unpadded = standard.substr(0, standard.find('='));
  std::string urlSafe = unpadded;
  // Switches to the URL-safe alphabet.
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string spaced = percentEncoded(standard);
  // Escapes '+' as a space, which the reader is expected to turn back into '+'.
  for (std::size_t at; (at = spaced.find("%2B")) != std::string::npos;) spaced.replace(at, 3, "%20");

  const std::string base = "otpauth-migration://offline?data=";
  // Also accepted: whitespace around the link including U+2028, an upper-case scheme and host, the
  // first of two data parameters, and an escaped parameter name.
  const std::string links[] = {
      base + percentEncoded(standard),
      base + standard,  // "+", "/" and "=" are allowed unescaped in a query
      base + unpadded,
      base + urlSafe,
      base + spaced,
      " \n" + base + standard + "\t\u2028",
      "OTPAUTH-MIGRATION://OFFLINE?data=" + standard,
      "otpauth-migration://offline?x=1&data=" + urlSafe + "&data=AAAA",
      "otpauth-migration://offline?d%61ta=" + urlSafe,  // names are decoded before they are compared
  };
  for (const auto& text : links) {
    SCOPED_TRACE(text);
    try {
      const auto batch = GoogleMigrationBatch::fromURI(text);
      ASSERT_EQ(batch.accounts().size(), 1u);
      EXPECT_EQ(batch.accounts()[0].secret, Base32::encode(secret));
    } catch (const GoogleMigrationError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(GoogleMigration, EntrySettings) {
  struct Row {
    std::uint64_t algorithm, digits, type;
    std::optional<OTPAlgorithm> expectedAlgorithm;  // none: the entry is skipped
    std::int64_t expectedDigits;
  };
  // Expected mapping: algorithm 0 or 1 is SHA-1, 2 is SHA-256, 3 is SHA-512, and others are
  // skipped. Digits 0 or 1 mean six, 2 means eight, 3 is skipped. Type 0 or 2 is kept; 1 or 3 is
  // skipped.
  const Row rows[] = {
      {0, 0, 0, OTPAlgorithm::sha1, 6},   {1, 1, 2, OTPAlgorithm::sha1, 6},   {2, 2, 2, OTPAlgorithm::sha256, 8},
      {3, 1, 2, OTPAlgorithm::sha512, 6}, {3, 2, 0, OTPAlgorithm::sha512, 8}, {4, 1, 2, std::nullopt, 0},
      {1, 3, 2, std::nullopt, 0},         {1, 1, 1, std::nullopt, 0},         {1, 1, 3, std::nullopt, 0},
      {UINT64_C(1) << 62, 1, 2, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.algorithm << "/" << row.digits << "/" << row.type);
    // A good entry beside it so that a skipped one shows in skippedCount.
    const auto batch =
        GoogleMigrationBatch::fromURI(link(payload({entry("x", "", row.algorithm, row.digits, row.type), entry("y")})));
    if (row.expectedAlgorithm) {
      ASSERT_EQ(batch.accounts().size(), 2u);
      EXPECT_EQ(batch.accounts()[0].algorithm, *row.expectedAlgorithm);
      EXPECT_EQ(batch.accounts()[0].digits, row.expectedDigits);
      EXPECT_EQ(batch.skippedCount(), 0);
    } else {
      ASSERT_EQ(batch.accounts().size(), 1u);
      EXPECT_EQ(batch.accounts()[0].name, "y");
      EXPECT_EQ(batch.skippedCount(), 1);
    }
  }
}

TEST(GoogleMigration, SecretSizes) {
  struct Row {
    std::size_t size;
    bool accepted;
  };
  // Secrets of 1 to 512 bytes are kept. Zero or 513 bytes make the entry skipped, without failing
  // the batch.
  for (const Row row : {Row{1, true}, Row{512, true}, Row{513, false}, Row{0, false}}) {
    SCOPED_TRACE(row.size);
    Bytes secret(row.size);
    // Varying non-zero bytes, so the round trip shows each byte in its place.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto batch = GoogleMigrationBatch::fromURI(link(payload({entry("x", "", 1, 1, 2, secret), entry("y")})));
    EXPECT_EQ(batch.skippedCount(), row.accepted ? 0 : 1);
    if (row.accepted) {
      // The stored secret is Base32 and decodes back to the input bytes.
      EXPECT_EQ(Base32::decode(batch.accounts()[0].secret), secret);
    }
  }
  // An entry without a secret field at all is skipped too.
  const auto batch = GoogleMigrationBatch::fromURI(link(payload({Proto().text(2, "x"), entry("y")})));
  // The missing secret field gives the same skip as an empty one.
  EXPECT_EQ(batch.skippedCount(), 1);
}

TEST(GoogleMigration, IssuerAndName) {
  struct Row {
    const char* name;
    const char* issuer;
    const char* expectedIssuer;  // null: the entry is skipped
    const char* expectedName;
  };
  // Expected rules: both texts are trimmed. The name's prefix before the first colon becomes the
  // issuer when none is given. It is dropped when it equals the issuer apart from letter case,
  // non-ASCII letters included, and any other prefix stays in the name. An empty name or an empty
  // part skips the entry.
  const Row rows[] = {
      {"alice", "Example", "Example", "alice"},
      {" alice\n", " Example ", "Example", "alice"},
      {"Example:alice", "", "Example", "alice"},
      {" Example : alice ", "", "Example", "alice"},
      {"a:b:c", "", "a", "b:c"},
      {"example:alice", "EXAMPLE", "EXAMPLE", "alice"},
      {"Example: alice", "Example", "Example", "alice"},
      {"Other:alice", "Example", "Example", "Other:alice"},
      {"Example alice", "Example", "Example", "Example alice"},
      {"\u00DCber:x", "\u00FCBER", "\u00FCBER", "x"},
      {"\u0130stanbul:x", "\u0130STANBUL", "\u0130STANBUL", "x"},
      {"e\u0301:x", "e\u0301", "e\u0301", "x"},
      {"  ", "Example", nullptr, nullptr},
      {"", "", nullptr, nullptr},
      {"Example:", "", nullptr, nullptr},
      {"Example: ", "Example", nullptr, nullptr},
      {":", "", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " / " + row.issuer);
    // The filler keeps the batch valid when the tested entry is skipped.
    const auto batch = GoogleMigrationBatch::fromURI(link(payload({entry(row.name, row.issuer), entry("filler")})));
    if (row.expectedIssuer == nullptr) {
      EXPECT_EQ(batch.skippedCount(), 1);
      continue;
    }
    ASSERT_EQ(batch.accounts().size(), 2u);
    EXPECT_EQ(batch.accounts()[0].issuer, row.expectedIssuer);
    EXPECT_EQ(batch.accounts()[0].name, row.expectedName);
  }
}

TEST(GoogleMigration, LastOccurrenceWinsAndOthersAreIgnored) {
  // Repeated known fields: the last counts.
  Proto e = entry("first", "", 3, 2, 1);
  // The entry starts as "first" with algorithm 3, digits 2 and type 1; these repeats replace every
  // one of them.
  e.data(1, {0x01, 0x02}).text(2, "second").number(4, 2).number(5, 1).number(6, 2);
  // Unknown fields of every wire type, and known fields with a foreign wire type.
  e.number(9, 5).key(10, 1).raw(Bytes(8, 0xAA)).text(11, "x").key(12, 5).raw(Bytes(4, 0xBB));
  // A varint name, a length-delimited algorithm and a fixed32 secret must be skipped, so "second",
  // SHA-256 and secret 01 02 remain.
  e.key(2, 0).varint(1).key(4, 2).varint(1).raw({0x03}).key(1, 5).raw(Bytes(4, 0));
  Proto p;
  // Version 9 then 2, size 0 then 4, id 1 then 99. Only the last values are checked, so the
  // out-of-range first ones cause no error.
  p.message(1, e).number(2, 9).number(2, 2).number(3, 0).number(3, 4).number(4, 3).number(5, 1).number(5, 99);
  // A length-delimited version and a fixed64 batch size are ignored, as are fields 6, 7 and 8.
  p.key(2, 2).varint(1).raw({0x09}).key(3, 1).raw(Bytes(8, 0)).number(6, 1).text(7, "ignored").key(8, 5).raw(Bytes(4, 0));
  const auto batch = GoogleMigrationBatch::fromURI(link(p));
  ASSERT_EQ(batch.accounts().size(), 1u);
  EXPECT_EQ(batch.accounts()[0].name, "second");
  EXPECT_EQ(Base32::decode(batch.accounts()[0].secret), (Bytes{0x01, 0x02}));
  EXPECT_EQ(batch.accounts()[0].algorithm, OTPAlgorithm::sha256);
  EXPECT_EQ(batch.accounts()[0].digits, 6);
  EXPECT_EQ(batch.batchSize(), 4);
  EXPECT_EQ(batch.batchIndex(), 3);
  EXPECT_EQ(batch.batchID(), 99);

  // A known field with a foreign wire type is skipped, so the secret stays empty.
  const auto skipped = GoogleMigrationBatch::fromURI(
      link(payload({Proto().key(1, 0).varint(5).text(2, "x"), entry("y")})));
  // A secret sent as a varint is skipped, leaving the entry without a secret, so the entry itself
  // is skipped.
  EXPECT_EQ(skipped.skippedCount(), 1);
}

// Expected: version 1 or 2; batch size 1 to 100, with the index below the size; INT64_MAX is a
// valid id.
TEST(GoogleMigration, VersionAndBatchRules) {
  const auto version = GoogleMigrationError::unsupportedVersion;
  const auto invalid = GoogleMigrationError::invalidPayload;
  const auto none = GoogleMigrationError::noSupportedAccounts;
  struct Row {
    Proto payload;
    std::optional<GoogleMigrationError::Case> expected;
  };
  const Proto one = entry("x");
  const std::int64_t max = INT64_MAX;
  // The first row leaves version, size, index and id unwritten, and their defaults must pass.
  const Row rows[] = {
      {Proto().message(1, one), std::nullopt},  // every top-level field left at its default
      {payload({one}, 2), std::nullopt},
      {payload({one}, 0), version},
      {payload({one}, 3), version},
      {payload({one}, static_cast<std::uint64_t>(max)), version},
      {payload({one}, 1, 100, 99), std::nullopt},
      {payload({one}, 1, 0, 0), invalid},
      {payload({one}, 1, 101, 0), invalid},
      {payload({one}, 1, 5, 5), invalid},
      {payload({one}, 1, 5, 4, static_cast<std::uint64_t>(max)), std::nullopt},
      {payload({one}, 1, 1, static_cast<std::uint64_t>(max)), invalid},
      // The checks run in order: version, then batch, then accounts.
      {payload({}, 3, 0, 9), version},
      {payload({}, 1, 0, 9), invalid},
      {payload({}, 1, 1, 0), none},
      {Proto(), none},
      {payload({entry("a", "", 1, 1, 1), entry("b", "", 1, 1, 1)}), none},
      {payload({entry("a", "", 1, 1, 1), entry("b"), entry("c", "", 5)}), std::nullopt},
  };
  // The row index goes into the message because a Proto cannot be printed.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_STREQ(caseName(errorOf(link(rows[i].payload))), caseName(rows[i].expected)) << "row " << i;
  }
  // The last row: a is skipped for type 1 and c for algorithm 5, and b is kept.
  const auto mixed = GoogleMigrationBatch::fromURI(link(rows[std::size(rows) - 1].payload));
  EXPECT_EQ(mixed.accounts().size(), 1u);
  EXPECT_EQ(mixed.skippedCount(), 2);
  // rows[9] keeps the id INT64_MAX intact.
  EXPECT_EQ(GoogleMigrationBatch::fromURI(link(rows[9].payload)).batchID(), max);
}

// The limit counts every entry, accepted or skipped: 200 in total pass and 201 fail.
TEST(GoogleMigration, EntryCountLimit) {
  auto build = [](std::size_t accepted, std::size_t skipped) {
    Proto p;
    for (std::size_t i = 0; i < accepted; ++i) p.message(1, entry("a" + std::to_string(i)));
    for (std::size_t i = 0; i < skipped; ++i) p.message(1, entry("s", "", 1, 1, 1));
    return p;
  };
  // 150 kept and 50 skipped, with the kept ones in their original order.
  const auto full = GoogleMigrationBatch::fromURI(link(build(150, 50)));
  EXPECT_EQ(full.accounts().size(), 150u);
  EXPECT_EQ(full.skippedCount(), 50);
  EXPECT_EQ(full.accounts()[149].name, "a149");
  EXPECT_EQ(errorOf(link(build(200, 0))), std::nullopt);
  // The failing 201st entry may also be the empty message appended below.
  EXPECT_EQ(errorOf(link(build(201, 0))), GoogleMigrationError::invalidPayload);
  EXPECT_EQ(errorOf(link(build(1, 200))), GoogleMigrationError::invalidPayload);
  // The 201st entry fails even when it is malformed or empty.
  EXPECT_EQ(errorOf(link(build(200, 0).data(1, {}))), GoogleMigrationError::invalidPayload);
}

TEST(GoogleMigration, PayloadSizeLimit) {
  // One entry, then an unknown length-delimited field that pads to the wanted size.
  auto padded = [](std::size_t total, std::uint64_t version) {
    // Version is a parameter so that the size check's order against the version check can be
    // tested.
    Proto p = payload({entry("x")}, version);
    // Field 15 with wire type 2 makes key 122, one byte. Lengths near half a million need three
    // varint bytes (2^14 up to 2^21−1), and the EXPECT below confirms it.
    const std::size_t head = p.bytes.size() + 1 + 3;  // key and a 3-byte length
    Proto pad = p;
    pad.key(15, 2).varint(total - head);
    EXPECT_EQ(pad.bytes.size(), head);
    // Fills the rest with 0x5A, so the declared length ends exactly at the end of the payload.
    pad.bytes.resize(total, 0x5A);
    return pad;
  };
  // 512000 decoded bytes pass; one byte more is invalidPayload.
  EXPECT_EQ(padded(512000, 1).bytes.size(), 512000u);
  EXPECT_EQ(errorOf(link(padded(512000, 1))), std::nullopt);
  EXPECT_EQ(errorOf(link(padded(512001, 1))), GoogleMigrationError::invalidPayload);
  // The size is checked before any field is read.
  EXPECT_EQ(errorOf(link(padded(512000, 3))), GoogleMigrationError::unsupportedVersion);
  // Over the limit the size error wins over the version error.
  EXPECT_EQ(errorOf(link(padded(512001, 3))), GoogleMigrationError::invalidPayload);
}

TEST(GoogleMigration, LinkErrors) {
  const std::string data = percentEncoded(Base64::encode(payload({entry("x")}).bytes));
  const auto bad = GoogleMigrationError::invalidLink;
  const auto payloadError = GoogleMigrationError::invalidPayload;
  // Expected: scheme and host ignore case, but the parameter name does not. The host must be
  // "offline" after "//", and data must be present with a value. A raw space or a bad escape is
  // invalidLink. An empty value decodes to no entries, and bad Base64 or a decoded byte outside
  // the alphabet is invalidPayload.
  const std::pair<std::string, GoogleMigrationError::Case> rows[] = {
      {"", bad},
      {"otpauth-migration://offline?Data=" + data, bad},
      {"otpauth-migration://offline?DATA=" + data, bad},
      {"otpauth-migration://online?data=" + data, bad},
      {"otpauth://offline?data=" + data, bad},
      {"otpauth-migration:offline?data=" + data, bad},
      {"otpauth-migration:///offline?data=" + data, bad},
      {"otpauth-migration://offline", bad},
      {"otpauth-migration://offline?", bad},
      {"otpauth-migration://offline?data", bad},
      {"otpauth-migration://offline?data&data=" + data, bad},
      {"otpauth-migration://offline?x=" + data, bad},
      {"otpauth-migration://offline?data=a b", bad},
      {"otpauth-migration://offline/?data=%zz", bad},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV", bad},
      {"otpauth-migration://offline?data=", GoogleMigrationError::noSupportedAccounts},
      {"otpauth-migration://offline?data=!!!!", payloadError},
      {"otpauth-migration://offline?data=A", payloadError},
      {"otpauth-migration://offline?data=AB%3DC", payloadError},
      {"otpauth-migration://offline?data=%3D%3D%3D%3D", payloadError},
      {"otpauth-migration://offline?data=Zm9v%0A", payloadError},
      {"otpauth-migration://offline?data=%FF%FE", payloadError},
      {"otpauth-migration://offline?data=Zm9v.", payloadError},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_STREQ(caseName(errorOf(text)), caseName(expected)) << text;
  }
}

// Each kind maps to a fixed Dutch text, and two errors of the same kind compare equal.
TEST(GoogleMigration, ErrorTexts) {
  const std::pair<GoogleMigrationError::Case, const char*> rows[] = {
      {GoogleMigrationError::invalidLink, "Dit is geen Google Authenticator-exportlink."},
      {GoogleMigrationError::invalidPayload, "De Google Authenticator-QR kan niet worden gelezen."},
      {GoogleMigrationError::unsupportedVersion, "Deze Google Authenticator-exportversie wordt nog niet ondersteund."},
      {GoogleMigrationError::noSupportedAccounts, "Deze QR bevat geen ondersteunde tijdcodes."},
  };
  for (const auto& [kind, text] : rows) {
    EXPECT_EQ(GoogleMigrationError(kind).errorDescription(), text);
    EXPECT_EQ(GoogleMigrationError(kind), GoogleMigrationError(kind));
  }
}

// Reading the same text twice gives fresh ids, and accounts otherwise equal.
TEST(GoogleMigration, EachReadGivesNewIdentifiers) {
  const std::string text = link(payload({entry("x", "I")}));
  const auto first = GoogleMigrationBatch::fromURI(text);
  const auto second = GoogleMigrationBatch::fromURI(text);
  EXPECT_NE(first.accounts()[0].id, second.accounts()[0].id);
  OTPAccount same = second.accounts()[0];
  same.id = first.accounts()[0].id;
  EXPECT_EQ(same, first.accounts()[0]);
}

// Malformed payloads: every one is refused with invalidPayload, nothing else.
TEST(GoogleMigration, HostilePayloads) {
  // Varint bytes through the Proto writer, for comparison with hand-written ones.
  auto varint = [](std::uint64_t v) { return Proto().varint(v).bytes; };
  // Nine 0xFF bytes carry 63 one-bits, and the final 0x01 sets bit 63: 2^64−1, the largest value
  // ten bytes can hold.
  const Bytes tenBytesOne = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  // 0x02 sets a 65th bit, so the value overflows 64 bits.
  const Bytes tenBytesTwo = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
  // Eleven bytes exceed the ten-byte maximum, even though the value is zero.
  const Bytes elevenBytes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  const Proto good = entry("x");
  // Keys 0x00, 0x07 and 0x80 00 all name field 0, and 0x0B is field 1 with wire type 3. Version
  // 2^63 and algorithm 2^63 must be invalidPayload, unlike version INT64_MAX (unsupportedVersion)
  // and algorithm 2^62 (skipped). Invalid UTF-8 fails even in a field later replaced or in an
  // entry that would be skipped.
  const std::pair<const char*, Proto> rows[] = {
      {"truncated key", Proto().message(1, good).raw({0x80})},
      {"truncated value", Proto().message(1, good).raw({0x10, 0x80, 0x80})},
      {"key of field 0", Proto().message(1, good).raw({0x00})},
      {"key 7", Proto().message(1, good).raw({0x07})},
      {"key 0 written long", Proto().message(1, good).raw({0x80, 0x00})},
      {"key of field 0 with a valid value", Proto().message(1, good).raw({0x02, 0x00})},
      {"start group", Proto().message(1, good).raw({0x0B})},
      {"end group", Proto().message(1, good).key(6, 4)},
      {"wire type 6", Proto().message(1, good).key(6, 6)},
      {"wire type 7", Proto().message(1, good).key(6, 7)},
      {"length past the end", Proto().message(1, good).raw({0x0A, 0x05, 0x01})},
      {"unknown length past the end", Proto().message(1, good).key(9, 2).varint(2).raw({0x01})},
      {"length 2^63", Proto().message(1, good).key(1, 2).varint(UINT64_C(1) << 63)},
      {"length 2^64-1", Proto().message(1, good).key(9, 2).raw(tenBytesOne)},
      {"fixed64 short", Proto().message(1, good).key(9, 1).raw(Bytes(7, 0))},
      {"fixed32 short", Proto().message(1, good).key(9, 5).raw(Bytes(3, 0))},
      {"10-byte varint ending in 2", Proto().message(1, good).key(9, 0).raw(tenBytesTwo)},
      {"11-byte varint", Proto().message(1, good).key(9, 0).raw(elevenBytes)},
      {"version 2^63", Proto().message(1, good).key(2, 0).varint(UINT64_C(1) << 63)},
      {"batch id 2^64-1", Proto().message(1, good).key(5, 0).raw(tenBytesOne)},
      {"entry: invalid UTF-8 name", Proto().message(1, Proto().data(1, kSecret).data(2, {0xC3, 0x28}))},
      {"entry: overlong UTF-8 issuer", Proto().message(1, entry("x").data(3, {0xC0, 0xAF}))},
      {"entry: surrogate in name", Proto().message(1, entry("x").data(2, {0xED, 0xA0, 0x80}))},
      {"entry: truncated UTF-8", Proto().message(1, entry("x").data(3, {0xE2, 0x9C}))},
      {"entry: invalid UTF-8 later overwritten", Proto().message(1, Proto().data(2, {0xFF}).raw(entry("x").bytes))},
      {"entry: invalid UTF-8 in a skipped entry", Proto().message(1, entry("x", "", 1, 1, 1).data(2, {0xFF}))},
      {"entry: truncated varint", Proto().message(1, entry("x").raw({0x20, 0xFF}))},
      {"entry: key of field 0", Proto().message(1, entry("x").raw({0x00, 0x00}))},
      {"entry: key of field 0 with a valid value", Proto().message(1, entry("x").raw({0x05, 0, 0, 0, 0}))},
      {"entry: group", Proto().message(1, entry("x").key(7, 3))},
      {"entry: algorithm 2^63", Proto().message(1, entry("x").key(4, 0).varint(UINT64_C(1) << 63))},
      {"entry: type 2^64-1", Proto().message(1, entry("x").key(6, 0).raw(tenBytesOne))},
      // The entry's fields must stay inside the entry, even when the payload goes on.
      {"entry: field past its end", Proto().message(1, Proto().key(2, 2).varint(3).raw({'a'})).raw({'b', 'c', 'd'})},
      {"entry: fixed64 past its end", Proto().message(1, entry("x").key(9, 1).raw(Bytes(4, 0))).raw(Bytes(8, 0))},
  };
  // invalidPayload is required for every row, not just any error.
  for (const auto& [what, p] : rows) {
    EXPECT_STREQ(caseName(errorOf(link(p))), "invalidPayload") << what;
  }

  // The varint rules at their edges, read as an unknown field beside a good entry.
  EXPECT_EQ(errorOf(link(Proto().message(1, good).key(9, 0).raw(tenBytesOne))), std::nullopt);
  EXPECT_EQ(errorOf(link(Proto().message(1, good).key(9, 0).raw(varint(UINT64_MAX)))), std::nullopt);
  // A zero written with extra continuation bytes passes; only an eleventh byte fails.
  EXPECT_EQ(errorOf(link(Proto().message(1, good).key(9, 0).raw({0x80, 0x80, 0x00}))), std::nullopt);
  // A huge field number is just an unknown field.
  EXPECT_EQ(errorOf(link(Proto().message(1, good).key(UINT64_C(1) << 60, 0).varint(1))), std::nullopt);
  // INT64_MAX as the batch id comes back unchanged.
  EXPECT_EQ(GoogleMigrationBatch::fromURI(link(Proto().message(1, good).number(5, INT64_MAX))).batchID(), INT64_MAX);
}

// Link text of every shape: either a batch that keeps every rule or the
// component's own error.
TEST(GoogleMigration, HostileLinks) {
  // Each link must give either a batch that keeps every limit or a GoogleMigrationError. Any other
  // exception fails the test.
  const std::string base = "otpauth-migration://offline?data=";
  const std::string rows[] = {
      std::string("otpauth-migration://offline?data=\0", 35),
      "otpauth-migration://offline?data=\xFF",
      "\xEF\xBB\xBF" + base + "AAAA",
      base + std::string(100000, 'A'),
      base + std::string(700000, '/'),
      base + std::string(100001, '='),
      base + std::string(5000, '%'),
      base + "%" + std::string(5000, '2'),
      "otpauth-migration://offline?" + std::string(20000, '&') + "data=CgA",
      "otpauth-migration://offline?data=CgA&" + std::string(20000, '='),
      "otpauth-migration://" + std::string(20000, 'x') + "?data=AAAA",
      "otpauth-migration://offline:99999999999?data=AAAA",
      "otpauth-migration://offline:0?data=" + percentEncoded(Base64::encode(entry("x").bytes)),
      base + "CgA=CgA=",
      base + "Cg==",
      base + "Ch==",  // stray bits in the last character are ignored: a key of field 1
  };
  for (const auto& text : rows) {
    SCOPED_TRACE(text.substr(0, 60));
    try {
      const auto batch = GoogleMigrationBatch::fromURI(text);
      EXPECT_FALSE(batch.accounts().empty());
      // Accepted plus skipped entries stay within the 200 limit.
      EXPECT_LE(batch.accounts().size() + static_cast<std::size_t>(batch.skippedCount()), 200u);
      EXPECT_GE(batch.batchSize(), 1);
      EXPECT_LE(batch.batchSize(), 100);
      EXPECT_LT(batch.batchIndex(), batch.batchSize());
      for (const auto& a : batch.accounts()) {
        EXPECT_TRUE(Unicode::isValidUTF8(a.name));
        EXPECT_NO_THROW(a.toJSON().dump());
      }
    } catch (const GoogleMigrationError&) {
    }
  }
  // 700000 '/' characters decode to more bytes than the 512000 limit.
  EXPECT_EQ(errorOf(base + std::string(700000, '/')), GoogleMigrationError::invalidPayload);
  EXPECT_EQ(errorOf(base + "Cg=="), GoogleMigrationError::invalidPayload);  // a length missing after the key
  EXPECT_EQ(errorOf(base + "Ch=="), GoogleMigrationError::invalidPayload);
  // A payload with a stray bit in its last character reads like the canonical one.
  std::string canonical;
  // Grows the name until the payload length is one more than a multiple of three, which Base64
  // ends with "==".
  for (std::string name = "x"; !canonical.ends_with("=="); name += "x") {
    canonical = Base64::encode(payload({entry(name)}, 1, 1, 0, 3).bytes);
  }
  std::string stray = canonical;
  // Before "==", the last character carries two payload bits and four unused zero bits. Adding one
  // sets an unused bit, and because the canonical value is a multiple of 16, the result stays in
  // the alphabet ('A' to 'B', 'Q' to 'R', 'g' to 'h', 'w' to 'x').
  stray[stray.size() - 3] = static_cast<char>(stray[stray.size() - 3] + 1);
  // Batch id 3 comes back, showing the stray bit changed nothing.
  EXPECT_EQ(GoogleMigrationBatch::fromURI(base + percentEncoded(stray)).batchID(), 3);
}
