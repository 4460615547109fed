/*
 * Checks code generation and the time left in a period against a published table and, when it is
 * installed, the oathtool command. Also checks Base32 decoding and normalising, the OTPAccount
 * constructor's rules, and JSON encoding and decoding of accounts. The account helper fixes the
 * id, issuer and name so only the secret and settings vary between cases; rfcKey builds Base32
 * text for a repeated ASCII key. Rule violations raise TOTPError, while a wrong JSON shape or type
 * raises DecodingError. A WipeRecorder checks that the decoded key is erased after use.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "Support/WipeRecorder.h"
#include "VostrandCore/Accounts/Base32.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/JSONCoding.h"

using namespace vostrand;

namespace {

// A fixed id keeps JSON output and equality checks repeatable. The optional is dereferenced
// without a check, so this literal must parse.
const UUID kId = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Defaults to SHA1, 6 digits and a 30-second period. The constructor validates its input, so a bad
// secret throws here, which several tests rely on.
OTPAccount account(std::string secret, OTPAlgorithm algorithm = OTPAlgorithm::sha1, int digits = 6,
                   int period = 30) {
  return OTPAccount(kId, "Issuer", "name", secret, algorithm, digits, period, false);
}

// RFC 6238 Appendix B: the ASCII keys "1234567890" repeated to the hash length.
std::string rfcKey(std::size_t length) {
  // The ten-character block is repeated, then cut: 20 keeps two blocks, 32 cuts four blocks (40
  // characters) down to 32, and 64 cuts seven blocks (70 characters) down to 64.
  std::string key;
  while (key.size() < length) key += "1234567890";
  key.resize(length);
  // Encoded because accounts store the secret as Base32 text.
  return Base32::encode(byteView(key));
}

}  // namespace

TEST(TOTP, ReproducesRFC6238AppendixB) {
  struct Row {
    double time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  // Expected 8-digit codes per algorithm at each instant. The last instant, 20000000000, is beyond
  // the range of 32-bit seconds.
  const Row rows[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  // Each key is as long as its hash output: 20 bytes for SHA1, 32 for SHA256 and 64 for SHA512.
  const auto sha1 = account(rfcKey(20), OTPAlgorithm::sha1, 8);
  const auto sha256 = account(rfcKey(32), OTPAlgorithm::sha256, 8);
  const auto sha512 = account(rfcKey(64), OTPAlgorithm::sha512, 8);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.time);
    EXPECT_EQ(TOTP::code(sha1, Date{row.time}), row.sha1);
    EXPECT_EQ(TOTP::code(sha256, Date{row.time}), row.sha256);
    EXPECT_EQ(TOTP::code(sha512, Date{row.time}), row.sha512);
  }
}

TEST(TOTP, KeepsLeadingZerosAndHandlesTheEpoch) {
  const auto eight = account(rfcKey(20), OTPAlgorithm::sha1, 8);
  EXPECT_EQ(TOTP::code(eight, Date{1111111109}), "07081804");
  const auto six = account(rfcKey(20), OTPAlgorithm::sha1, 6);
  // The 6-digit code is the 8-digit value taken modulo 10^6 and zero-padded: 7081804 mod 1000000
  // is 81804, which pads to "081804".
  EXPECT_EQ(TOTP::code(six, Date{1111111109}), "081804");
  EXPECT_EQ(TOTP::code(six, Date{0}).size(), 6u);
  // 0 and 29.999 fall in the same 30-second step, so their codes match.
  EXPECT_EQ(TOTP::code(six, Date{0}), TOTP::code(six, Date{29.999}));

  // code() refuses an instant before the epoch with invalidParameters.
  try {
    TOTP::code(six, Date{-0.5});
    FAIL() << "an instant before 1970 must fail";
  } catch (const TOTPError& e) {
    EXPECT_EQ(e.kind(), TOTPError::invalidParameters);
  }
  // A far-future instant and NaN also throw; their case is not checked.
  EXPECT_THROW(TOTP::code(six, Date{1e30}), TOTPError);
  EXPECT_THROW(TOTP::code(six, Date{std::numeric_limits<double>::quiet_NaN()}), TOTPError);
}

TEST(TOTP, BadStoredSecretIsInvalidSecret) {
  auto a = account("JBFHX9CSUMMI2IFV");
  // Assigning the field skips constructor validation, so the check inside code() is what rejects
  // this secret, with the invalidSecret case and its own message.
  a.secret = "0000";
  try {
    TOTP::code(a, Date{100});
    FAIL();
  } catch (const TOTPError& e) {
    EXPECT_EQ(e.kind(), TOTPError::invalidSecret);
    EXPECT_STREQ(e.what(), "Ongeldige Base32-sleutel.");
  }
}

TEST(TOTP, WipesTheDecodedKey) {
  // Records the byte ranges that are wiped while it is alive.
  pelmora::testing::WipeRecorder wipes;
  TOTP::code(account(rfcKey(20)), Date{59});
  // The decoded 20-byte key must have been wiped during the call to code().
  EXPECT_TRUE(wipes.wiped(byteView(std::string("12345678901234567890"))));
}

TEST(TOTP, SecondsRemaining) {
  const auto a = account("JBFHX9CSUMMI2IFV");
  // The result is the period minus the time into the period, rounded up. At a boundary the full
  // period remains, so 60.0 gives 30. At 59.999, 0.001 is left and rounds up to 1.
  EXPECT_EQ(TOTP::secondsRemaining(a, Date{60.0}), 30);
  EXPECT_EQ(TOTP::secondsRemaining(a, Date{59.999}), 1);
  EXPECT_EQ(TOTP::secondsRemaining(a, Date{0}), 30);
  // Unlike code(), this does not throw before the epoch. -0.5 lies 29.5 seconds into its period,
  // which leaves 0.5, rounded up to 1.
  EXPECT_EQ(TOTP::secondsRemaining(a, Date{-0.5}), 1);
  EXPECT_EQ(TOTP::secondsRemaining(a, Date{45}), 15);
  const auto five = account("JBFHX9CSUMMI2IFV", OTPAlgorithm::sha1, 6, 5);
  // With a 5-second period, -7 lies 3 seconds into its period, which leaves 2.
  EXPECT_EQ(TOTP::secondsRemaining(five, Date{-7}), 2);
}

// Codes agree with oathtool for a table of secrets, algorithms, digits, periods and times.
TEST(TOTP, AgreesWithOathtool) {
  // The shell lookup fails when the tool is not on the path, and the test is skipped rather than
  // failed.
  if (std::system("command -v oathtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "oathtool is not installed";
  struct Row {
    const char* secret;
    OTPAlgorithm algorithm;
    int digits;
    int period;
    long long time;
  };
  // The rows cover all three algorithms, both digit counts, periods from 5 to 300, a short
  // 7-character secret, a 2-character secret and the epoch itself.
  const Row rows[] = {
      {"JBFHX9CSUMMI2IFV", OTPAlgorithm::sha1, 6, 30, 1700000000},
      {"JBFHX9CSUMMI2IFV", OTPAlgorithm::sha256, 8, 60, 1700000123},
      {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", OTPAlgorithm::sha512, 6, 5, 1234567890},
      {"MFRGGZDFMZTWQ2LK", OTPAlgorithm::sha1, 8, 300, 2000000000},
      {"ORSXG5A", OTPAlgorithm::sha256, 6, 45, 1500000001},
      {"7777777777777777", OTPAlgorithm::sha512, 8, 30, 4102444800},
      {"AE", OTPAlgorithm::sha1, 6, 30, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.secret);
    const auto a = account(row.secret, row.algorithm, row.digits, row.period);
    // Maps the algorithm to the name the tool's option expects.
    const char* mode = row.algorithm == OTPAlgorithm::sha1     ? "sha1"
                       : row.algorithm == OTPAlgorithm::sha256 ? "sha256"
                                                               : "sha512";
    // Passes the algorithm, a Base32 secret, the digit count, the period in seconds and a fixed
    // instant after "@". Standard error is discarded so only the code line is read.
    const std::string command = "oathtool --totp=" + std::string(mode) + " -b -d " + std::to_string(row.digits) +
                                " -s " + std::to_string(row.period) + "s -N @" + std::to_string(row.time) + " " +
                                row.secret + " 2>/dev/null";
    // pclose runs as the deleter on every exit path, including an early return from an ASSERT.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::array<char, 64> buffer{};
    // The tool's first output line is taken as the expected code.
    ASSERT_NE(fgets(buffer.data(), buffer.size(), pipe.get()), nullptr) << command;
    std::string expected(buffer.data());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(TOTP::code(a, Date{static_cast<double>(row.time)}), expected) << command;
  }
}

// Each vector must decode in its padded, unpadded, lower-case and separator-filled forms. Encoding
// gives back the upper-case text without padding.
TEST(Base32, DecodesRFC4648VectorsInEveryForm) {
  const std::pair<const char*, const char*> vectors[] = {
      {"f", "MY======"},     {"fo", "MZXQ===="},         {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="}, {"fooba", "MZXW6YTB"},       {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(encoded);
    std::string text = encoded;
    const Bytes expected = toBytes(plain);
    EXPECT_EQ(Base32::decode(text), expected);
    // find returns npos when there is no '=', so substr then keeps the whole string.
    const std::string unpadded = text.substr(0, text.find('='));
    EXPECT_EQ(Base32::decode(unpadded), expected);
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Base32::decode(lower), expected);
    std::string spaced;
    // A space follows each even index and a hyphen each odd one. The tab, no-break space and
    // newline added below must be ignored as well.
    for (std::size_t i = 0; i < unpadded.size(); ++i) {
      spaced += unpadded[i];
      spaced += (i % 2 == 0) ? " " : "-";
    }
    EXPECT_EQ(Base32::decode("\t" + spaced + "\u00A0\n"), expected);
    EXPECT_EQ(Base32::encode(expected), unpadded);
  }
}

TEST(Base32, RefusesInvalidSecrets) {
  // Refused: empty and whitespace-only text, a lone '=', lengths of 1, 3 or 6 characters (no
  // whole-byte input encodes to these), the digits 0, 1, 8 and 9, which are outside the alphabet,
  // a non-ASCII letter, punctuation, and invalid UTF-8.
  const char* invalid[] = {"", " ", "=", "M", "MZX", "MZXW6Y", "MZXW0YTB", "MZXW1YTB", "MZXW8YTB", "MZXW9YTB",
                           "MZ\xC3\xA9W", "MZ!W", "\xFF\xFE"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Base32::decode(text).has_value());
    // The constructor rejects the same text as a secret.
    EXPECT_THROW(account(text), TOTPError);
  }
}

TEST(Base32, TwoCharacterSecretNeedsZeroTrailingBits) {
  // "AA" is 10 bits: 8 make the byte, the last 2 must be zero.
  EXPECT_EQ(Base32::decode("AA"), Bytes{0});
  for (const char* text : {"AB", "AC", "AD"}) EXPECT_FALSE(Base32::decode(text)) << text;
  // A is 00000 and E is 00100, so the 10 bits are 0000000100. The first 8 make the byte 1 and the
  // last 2 are zero. B is 00001, so "AB" leaves a trailing 1 and is refused.
  EXPECT_EQ(Base32::decode("AE"), Bytes{1});
}

TEST(Base32, NormalisesWithFullCaseMapping) {
  // Separators, padding and U+2028 are removed and the rest is upper-cased. Full case mapping
  // turns ß into SS, so the result can be longer than the input.
  EXPECT_EQ(Base32::normalized("ab-cd ef=\u2028g"), "ABCDEFG");
  EXPECT_EQ(Base32::normalized("stra\u00DFe"), "STRASSE");
}

TEST(OTPAccount, ConstructorValidatesAndNormalises) {
  // Issuer and name are trimmed of Unicode whitespace, including the no-break space. The secret is
  // normalised as in Base32::normalized.
  const OTPAccount a(kId, "  Example Inc\n", "\u00A0alice@example.com\t", "jbsw y3dp-ehpk 3pxp", OTPAlgorithm::sha1,
                     6, 30, false);
  EXPECT_EQ(a.issuer, "Example Inc");
  EXPECT_EQ(a.name, "alice@example.com");
  EXPECT_EQ(a.secret, "JBFHX9CSUMMI2IFV");
  // The label joins issuer and name with ": ", or uses the name alone when the issuer is empty.
  EXPECT_EQ(a.label(), "Example Inc: alice@example.com");

  const OTPAccount noIssuer(kId, "   ", "bob", "JBFHX9CSUMMI2IFV", OTPAlgorithm::sha1, 6, 30, false);
  EXPECT_EQ(noIssuer.issuer, "");
  EXPECT_EQ(noIssuer.label(), "bob");
}

TEST(OTPAccount, RefusesOutOfRangeSettings) {
  struct Row {
    const char* name;
    int digits;
    int period;
    bool ok;
  };
  // Per these rows, digits may be only 6 or 8, the period runs from 5 to 300 inclusive, and a name
  // that is empty after trimming is refused.
  const Row rows[] = {{"n", 6, 30, true},   {"n", 8, 30, true},   {"n", 7, 30, false}, {"n", 6, 4, false},
                      {"n", 6, 5, true},    {"n", 6, 300, true},  {"n", 6, 301, false}, {" \n", 6, 30, false},
                      {"", 6, 30, false},   {"n", 0, 30, false},  {"n", 6, -30, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.digits) + " " + std::to_string(row.period));
    // Shared by both branches so that each builds the account in the same way.
    auto make = [&] {
      return OTPAccount(kId, "", row.name, "JBFHX9CSUMMI2IFV", OTPAlgorithm::sha1, row.digits, row.period, false);
    };
    if (row.ok) {
      EXPECT_NO_THROW(make());
    } else {
      try {
        make();
        ADD_FAILURE() << "accepted";
      } catch (const TOTPError& e) {
        EXPECT_EQ(e.kind(), TOTPError::invalidParameters);
        EXPECT_STREQ(e.what(), "Ongeldige TOTP-instellingen.");
      }
    }
  }
}

TEST(OTPAccount, JSONRoundTripAndDecodingRules) {
  // agentAccess is set to true so the round trip shows it is stored.
  const OTPAccount a(kId, "Issuer", "name", "JBFHX9CSUMMI2IFV", OTPAlgorithm::sha256, 8, 60, true);
  const auto json = a.toJSON();
  // The id is written as upper-case UUID text and the algorithm as its upper-case name.
  EXPECT_EQ(json["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(json["algorithm"], "SHA256");
  EXPECT_EQ(OTPAccount::fromJSON(json), a);

  auto withoutAccess = json;
  withoutAccess.erase("agentAccess");
  // A missing or null agentAccess decodes as false; every other key is required (see below).
  EXPECT_FALSE(OTPAccount::fromJSON(withoutAccess).agentAccess);
  auto nullAccess = json;
  nullAccess["agentAccess"] = nullptr;
  EXPECT_FALSE(OTPAccount::fromJSON(nullAccess).agentAccess);

  auto sevenDigits = json;
  sevenDigits["digits"] = 7;
  // Seven digits pass the JSON type checks but break the account rule, so TOTPError is thrown, not
  // DecodingError.
  EXPECT_THROW(OTPAccount::fromJSON(sevenDigits), TOTPError);

  // Wrong types or unknown values raise DecodingError. Algorithm names are case-sensitive in JSON,
  // although links accept "sha256".
  const std::pair<const char*, nlohmann::json> decodingFailures[] = {
      {"algorithm", "sha256"}, {"algorithm", "MD5"}, {"digits", "6"}, {"period", 30.5},
      {"id", "not-a-uuid"},    {"name", 5},          {"agentAccess", "yes"}, {"secret", nullptr},
  };
  for (const auto& [key, value] : decodingFailures) {
    SCOPED_TRACE(key);
    auto broken = json;
    broken[key] = value;
    EXPECT_THROW(OTPAccount::fromJSON(broken), DecodingError);
  }
  for (const char* key : {"id", "issuer", "name", "secret", "algorithm", "digits", "period"}) {
    auto missing = json;
    missing.erase(key);
    EXPECT_THROW(OTPAccount::fromJSON(missing), DecodingError) << key;
  }
  // A top level that is not an object is refused.
  EXPECT_THROW(OTPAccount::fromJSON(nlohmann::json::array()), DecodingError);
}

TEST(OTPAccount, EqualityCoversEveryField) {
  OTPAccount a(kId, "I", "n", "JBFHX9CSUMMI2IFV", OTPAlgorithm::sha1, 6, 30, false);
  OTPAccount b = a;
  EXPECT_EQ(a, b);
  b.agentAccess = true;
  EXPECT_NE(a, b);
  // For these two values the hashes differ too.
  EXPECT_NE(std::hash<OTPAccount>{}(a), std::hash<OTPAccount>{}(b));
}

// Outside text of every shape: no value, never a crash or a stray byte.
TEST(Base32, HostileInput) {
  // Each row holds malformed UTF-8, non-ASCII look-alikes, NUL bytes, separator-only text or a
  // wrong length. Decoding must give no value and construction must throw.
  const std::string rows[] = {
      "\xC3",                         // truncated sequence
      "MZXW\xC3",                     // truncated after valid characters
      "\xED\xA0\x80\xED\xB0\x80",     // surrogates
      "\xC0\xAF\xC0\xAF",             // overlong encodings
      "\xF8\x88\x80\x80\x80",         // five-byte form
      "\xF4\x90\x80\x80",             // beyond U+10FFFF
      std::string("MZXW\0YTB", 8),    // an embedded NUL
      std::string(8, '\0'),
      "\uFF2D\uFF3A\uFF38\uFF37",     // full-width letters stay non-ASCII
      "\U0001D40C\U0001D419",         // mathematical capitals
      "\u212A\u212A\u212A\u212A\u212A\u212A\u212A\u212A",  // Kelvin sign
      std::string(100000, ' '),
      std::string(100000, '='),
      std::string(100000, '-') + "\u2028",
      std::string(100001, 'A'),       // one character too many for whole bytes
      std::string(99999, '7') + "0",
  };
  for (const auto& text : rows) {
    SCOPED_TRACE(text.substr(0, 16));
    EXPECT_FALSE(Base32::decode(text).has_value());
    EXPECT_THROW(account(text), TOTPError);
  }
  // Large valid input decodes completely.
  EXPECT_EQ(Base32::decode(std::string(100000, 'A')), Bytes(62500, 0));
  EXPECT_EQ(Base32::decode(std::string(50000, 'a') + std::string(50000, '=')), Bytes(31250, 0));
}

TEST(OTPAccount, HostileJSON) {
  const std::string good =
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","issuer":"I","name":"n","secret":"JBSWY3DPEHPK3PXP",)"
      R"("algorithm":"SHA1","digits":6,"period":30,"agentAccess":false})";
  // Replaces the value after "key": up to the next ',' or '}'. It works only for keys present in
  // good whose values contain neither character.
  auto with = [&good](const std::string& key, const std::string& value) {
    const std::string marker = "\"" + key + "\":";
    std::string text = good;
    const auto at = text.find(marker) + marker.size();
    const auto end = text.find_first_of(",}", at);
    return text.replace(at, end - at, value);
  };
  // The exception kind each row must raise.
  enum Expect { decoding, parameters };
  // Text that fails to parse, has the wrong type or holds an out-of-range number raises
  // DecodingError. This includes deep nesting, which must fail without crashing. Well-typed values
  // that break an account rule raise TOTPError: -9223372036854775808 fits in int64 and fails the
  // digit rule, while 9223372036854775808 fails decoding.
  const std::pair<std::string, Expect> rows[] = {
      {"", decoding},
      {good.substr(0, good.size() - 1), decoding},  // truncated
      {good.substr(0, 40), decoding},
      {"[]", decoding},
      {"null", decoding},
      {"\"text\"", decoding},
      {"42", decoding},
      {good + "x", decoding},
      {std::string(100000, '['), decoding},
      {std::string(50000, '[') + std::string(50000, ']'), decoding},
      {"{\"id\":" + std::string(50000, '{'), decoding},
      {with("name", "\"\xFF\xFE\""), decoding},         // invalid UTF-8
      {with("name", "\"a\xC3\""), decoding},
      {with("issuer", "\"\xED\xA0\x80\""), decoding},  // an encoded surrogate
      {with("name", R"("\ud800")"), decoding},          // a lone escaped surrogate
      {with("name", R"("\u00")"), decoding},
      {with("name", "[\"n\"]"), decoding},
      {with("name", "{}"), decoding},
      {with("id", "\"6F9619FF8B86D011B42D00C04FC964FF\""), decoding},
      {with("id", "12"), decoding},
      {with("secret", "null"), decoding},
      {with("secret", "true"), decoding},
      {with("algorithm", "\"sha1\""), decoding},
      {with("algorithm", "1"), decoding},
      {with("digits", "\"6\""), decoding},
      {with("digits", "6.5"), decoding},
      {with("digits", "1e400"), decoding},
      {with("digits", "18446744073709551616"), decoding},
      {with("digits", "9223372036854775808"), decoding},
      {with("digits", "true"), decoding},
      {with("period", "null"), decoding},
      {with("period", "[30]"), decoding},
      {with("agentAccess", "1"), decoding},
      {with("agentAccess", "\"true\""), decoding},
      {with("digits", "-9223372036854775808"), parameters},
      {with("digits", "7"), parameters},
      {with("period", "9223372036854775807"), parameters},
      {with("period", "-30"), parameters},
      {with("name", "\"\\u2028 \\t\""), parameters},
      {with("secret", "\"" + std::string(100001, 'A') + "\""), parameters},
      {with("secret", "\"JBSWY3DPEHPK3PX\\u0000\""), parameters},
  };
  // Acceptance counts as a failure; any other exception type escapes the test.
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text.substr(0, 120));
    try {
      OTPAccount::fromJSON(JSONCoding::parse(text));
      ADD_FAILURE() << "accepted";
    } catch (const DecodingError&) {
      EXPECT_EQ(expected, decoding);
    } catch (const TOTPError& e) {
      EXPECT_EQ(expected, parameters);
      EXPECT_EQ(e.kind(), TOTPError::invalidParameters);
    }
  }
  // The unbroken record, and harmless variations of it, still decode.
  EXPECT_EQ(OTPAccount::fromJSON(JSONCoding::parse(good)).name, "n");
  // An integral float such as 8.0 decodes as 8 in JSON, whereas a link refuses "8.0".
  EXPECT_EQ(OTPAccount::fromJSON(JSONCoding::parse(with("digits", "8.0"))).digits, 8);
  EXPECT_EQ(OTPAccount::fromJSON(JSONCoding::parse(with("name", R"("a\u0000b")"))).name, std::string("a\0b", 3));
}
