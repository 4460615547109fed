/*
 * Checks OTPAccount::fromURI, which turns otpauth link text into an account or throws a TOTPError
 * carrying one of three cases. One table lists accepted links with the exact fields each must
 * yield. A second table lists refused links with the case each must raise, including which check
 * wins when several fail. Further tests cover the fixed error messages and the fresh id on every
 * read. A last test feeds malformed and oversized text: each row must either give an account that
 * keeps the account rules or throw TOTPError. The helpers errorOf and caseName reduce each outcome
 * to a printable name.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/Unicode.h"

using namespace vostrand;

namespace {

// Shared valid secret. Accepted rows expect it back in its normalised upper-case form, even when
// the link spells it in lower case with escaped spaces and hyphens.
const std::string kSecret = "JBFHX9CSUMMI2IFV";

// Returns nullopt when the link is accepted, otherwise the error's case. Exceptions other than
// TOTPError are not caught, so they escape to gtest and fail the calling test.
std::optional<TOTPError::Case> errorOf(const std::string& link) {
  try {
    // The account is discarded; only whether the call throws matters here.
    OTPAccount::fromURI(link);
    return std::nullopt;
  } catch (const TOTPError& e) {
    return e.kind();
  }
}

// Maps an outcome to a fixed name, so a mismatch prints both names, e.g. "accepted" vs
// "invalidURI". The final "?" covers a value outside the three listed cases.
const char* caseName(std::optional<TOTPError::Case> kind) {
  if (!kind) return "accepted";
  switch (*kind) {
    case TOTPError::invalidSecret: return "invalidSecret";
    case TOTPError::invalidURI: return "invalidURI";
    case TOTPError::invalidParameters: return "invalidParameters";
  }
  return "?";
}

}  // namespace

TEST(OTPAccountLink, ReadsLinks) {
  // Expected fields for one link; an empty issuer means the account has none.
  struct Row {
    std::string link;
    const char* issuer;
    const char* name;
    const char* secret;
    OTPAlgorithm algorithm;
    std::int64_t digits;
    std::int64_t period;
  };
  const auto sha1 = OTPAlgorithm::sha1;
  // Worked example for the double-encoded label: "100%2525%2520off" decodes once to "100%25%20off"
  // and again to "100% off". By contrast, "100%25zz" decodes once to "100%zz", and "%zz" is not a
  // valid escape, so it stays as it is.
  const Row rows[] = {
      {"otpauth://totp/ACME%20Co:john@example.com?secret=" + kSecret +
           "&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30",
       "ACME Co", "john@example.com", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // Scheme and host in any case, whitespace and line breaks around the link.
      {" \n\tOTPAUTH://TOTP/Example:alice?secret=jbsw%20y3dp-ehpk3pxp\r\n\u2028", "Example", "alice",
       "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"oTpAuTh://ToTp/alice?secret=" + kSecret, "", "alice", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // Query names in any case; algorithm values in lower case.
      {"otpauth://totp/a?SECRET=" + kSecret + "&Algorithm=sha256&DIGITS=8&Period=60", "", "a", "JBFHX9CSUMMI2IFV",
       OTPAlgorithm::sha256, 8, 60},
      {"otpauth://totp/a?secret=" + kSecret + "&algorithm=Sha512", "", "a", "JBFHX9CSUMMI2IFV", OTPAlgorithm::sha512,
       6, 30},
      // The first item with a value wins; an item without "=" is ignored.
      {"otpauth://totp/a?secret&secret=" + kSecret + "&secret=MZXW6YTB", "", "a", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/a?secret=MZXW6YTB&SECRET=" + kSecret, "", "a", "MZXW6YTB", sha1, 6, 30},
      {"otpauth://totp/Label:bob?issuer&secret=" + kSecret, "Label", "bob", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // An issuer item wins over the label prefix, even an empty one.
      {"otpauth://totp/Old:alice?secret=" + kSecret + "&issuer=New", "New", "alice", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/Old:alice?secret=" + kSecret + "&issuer=", "", "alice", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/alice?issuer=New&secret=" + kSecret, "New", "alice", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // Spaces around the colon are trimmed away.
      {"otpauth://totp/ACME%20:%20alice%20?secret=" + kSecret, "ACME", "alice", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // Split at the first colon only; a leading colon gives an empty issuer.
      {"otpauth://totp/a:b:c?secret=" + kSecret, "a", "b:c", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/:x?secret=" + kSecret, "", "x", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // Encoded colons split too, also encoded twice.
      {"otpauth://totp/Issuer%3Aname?secret=" + kSecret, "Issuer", "name", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/Issuer%253Aname?secret=" + kSecret, "Issuer", "name", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // A label encoded twice ends up fully decoded; a lone "%" after one decoding stays.
      {"otpauth://totp/100%2525%2520off?secret=" + kSecret, "", "100% off", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/100%25zz?secret=" + kSecret, "", "100%zz", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      {"otpauth://totp/%25?secret=" + kSecret, "", "%", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // "+" in a value stays "+"; percent escapes are resolved.
      {"otpauth://totp/a?secret=" + kSecret + "&issuer=A+B%26C", "A+B&C", "a", "JBFHX9CSUMMI2IFV", sha1, 6, 30},
      // A sign or leading zeros are allowed in integers.
      {"otpauth://totp/a?secret=" + kSecret + "&digits=%2B8&period=060", "", "a", "JBFHX9CSUMMI2IFV", sha1, 8, 60},
      {"otpauth://totp/a?secret=" + kSecret + "&digits=08&period=+5", "", "a", "JBFHX9CSUMMI2IFV", sha1, 8, 5},
      {"otpauth://totp/a?secret=" + kSecret + "&period=300", "", "a", "JBFHX9CSUMMI2IFV", sha1, 6, 300},
      // Unknown items and a fragment are ignored.
      {"otpauth://totp/a?image=https%3A%2F%2Fx&counter=5&secret=" + kSecret + "#frag", "", "a", "JBFHX9CSUMMI2IFV",
       sha1, 6, 30},
      {"otpauth://totp/caf%C3%A9%20%E2%9C%93?secret=" + kSecret, "", "caf\u00E9 \u2713", "JBFHX9CSUMMI2IFV", sha1, 6,
       30},
  };
  for (const auto& row : rows) {
    // Attaches the link to every failure raised in this iteration, so a failing row can be
    // identified.
    SCOPED_TRACE(row.link);
    // A refusal is recorded as a failure with its message, and the loop goes on to the next row
    // instead of ending the test.
    try {
      const OTPAccount a = OTPAccount::fromURI(row.link);
      EXPECT_EQ(a.issuer, row.issuer);
      EXPECT_EQ(a.name, row.name);
      EXPECT_EQ(a.secret, row.secret);
      EXPECT_EQ(a.algorithm, row.algorithm);
      EXPECT_EQ(a.digits, row.digits);
      EXPECT_EQ(a.period, row.period);
      // No link in the table sets agent access, and every account read from a link is expected to
      // have it off.
      EXPECT_FALSE(a.agentAccess);
    } catch (const TOTPError& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

TEST(OTPAccountLink, RefusesWithTheRightError) {
  const auto uri = TOTPError::invalidURI;
  const auto parameters = TOTPError::invalidParameters;
  // A valid secret item, reused so each row varies only the part under test.
  const std::string s = "secret=" + kSecret;
  // invalidURI covers a bad shape, scheme, host or query, and values that cannot be parsed.
  // invalidParameters covers parseable values that break an account rule. From these rows, the
  // rules are: digits of 6 or 8, a period from 5 to 300, a name that is non-empty after trimming,
  // and a Base32 secret. The syntax check comes first: "secret=&algorithm=x" is invalidURI,
  // although an empty secret alone is invalidParameters. Digits of -9223372036854775808 fit in
  // int64 and reach the range check, while 9223372036854775808 overflows and fails parsing.
  const std::pair<std::string, TOTPError::Case> rows[] = {
      {"", uri},
      {" \n ", uri},
      {"not a link", uri},
      {"otpauth://totp/a b?" + s, uri},  // the parser refuses an unescaped space
      {"otpauth://totp/a%zz?" + s, uri},
      {"https://totp/a?" + s, uri},
      {"otpauth-migration://totp/a?" + s, uri},
      {"//totp/a?" + s, uri},
      {"otpauth:totp/a?" + s, uri},  // no "//": no host
      {"otpauth:///a?" + s, uri},
      {"otpauth://hotp/a?" + s + "&counter=1", uri},  // counter-based links are refused as links
      {"otpauth://totpx/a?" + s, uri},
      {"otpauth://totp/a", uri},
      {"otpauth://totp/a?", uri},
      {"otpauth://totp/a?secret", uri},
      {"otpauth://totp/a?Secrets=" + kSecret, uri},
      {"otpauth://totp/a?" + s + "&algorithm=MD5", uri},
      {"otpauth://totp/a?" + s + "&algorithm=", uri},
      {"otpauth://totp/a?" + s + "&algorithm=SHA-1", uri},
      {"otpauth://totp/a?" + s + "&digits=8.0", uri},
      {"otpauth://totp/a?" + s + "&digits=%208", uri},
      {"otpauth://totp/a?" + s + "&digits=8%20", uri},
      {"otpauth://totp/a?" + s + "&digits=", uri},
      {"otpauth://totp/a?" + s + "&digits=+", uri},
      {"otpauth://totp/a?" + s + "&digits=++8", uri},
      {"otpauth://totp/a?" + s + "&digits=-+8", uri},
      {"otpauth://totp/a?" + s + "&digits=0x8", uri},
      {"otpauth://totp/a?" + s + "&digits=%EF%BC%98", uri},  // a full-width digit
      {"otpauth://totp/a?" + s + "&digits=9223372036854775808", uri},
      {"otpauth://totp/a?" + s + "&period=thirty", uri},
      {"otpauth://totp/a?" + s + "&period=-9223372036854775809", uri},
      // The earlier step decides: a bad algorithm beats bad digits, bad integers beat range checks.
      {"otpauth://totp/a?" + s + "&digits=7&algorithm=MD5", uri},
      {"otpauth://totp/?secret=0&period=x", uri},
      {"otpauth://totp/a?secret=&algorithm=x", uri},
      // Well-formed links whose account breaks a rule.
      {"otpauth://totp/a?secret=", parameters},
      {"otpauth://totp/a?secret=JBQTW2PLTVFD7EG4", parameters},
      {"otpauth://totp/a?secret=ABC", parameters},
      {"otpauth://totp/a?" + s + "&digits=7", parameters},
      {"otpauth://totp/a?" + s + "&digits=-6", parameters},
      {"otpauth://totp/a?" + s + "&digits=-9223372036854775808", parameters},
      {"otpauth://totp/a?" + s + "&period=-30", parameters},
      {"otpauth://totp/a?" + s + "&period=4", parameters},
      {"otpauth://totp/a?" + s + "&period=301", parameters},
      {"otpauth://totp/a?" + s + "&period=9223372036854775807", parameters},
      {"otpauth://totp?" + s, parameters},  // no path: empty name
      {"otpauth://totp/?" + s, parameters},
      {"otpauth://totp/%20%0A?" + s, parameters},
      {"otpauth://totp/Issuer:?" + s, parameters},
      {"otpauth://totp/Issuer:%20?" + s + "&issuer=X", parameters},
  };
  for (const auto& [link, expected] : rows) {
    // The link is streamed after the assertion so a failure shows which row broke.
    EXPECT_STREQ(caseName(errorOf(link)), caseName(expected)) << link;
  }
}

// Each case carries its own fixed message: a link the parser refuses gives one text, and a parsed
// link with bad settings gives the other.
TEST(OTPAccountLink, ErrorsCarryTheirDutchText) {
  try {
    OTPAccount::fromURI("otpauth://hotp/a?secret=" + kSecret);
    // Reached only if the call did not throw.
    FAIL();
  } catch (const TOTPError& e) {
    EXPECT_STREQ(e.what(), "Ongeldige otpauth-link.");
  }
  try {
    OTPAccount::fromURI("otpauth://totp/a?secret=" + kSecret + "&digits=7");
    FAIL();
  } catch (const TOTPError& e) {
    EXPECT_STREQ(e.what(), "Ongeldige TOTP-instellingen.");
  }
}

// Each read assigns a fresh id. Once the ids are made equal, the two accounts compare equal, so
// the id is the only field that differs.
TEST(OTPAccountLink, EachReadIsANewAccount) {
  const std::string link = "otpauth://totp/Example:alice?secret=" + kSecret;
  const OTPAccount first = OTPAccount::fromURI(link);
  OTPAccount second = OTPAccount::fromURI(link);
  // Two reads of the same link must not share an id.
  EXPECT_NE(first.id, second.id);
  second.id = first.id;
  EXPECT_EQ(first, second);
  // The account makes codes like any other.
  EXPECT_EQ(TOTP::code(first, Date{59}), TOTP::code(OTPAccount(first.id, "", "x", kSecret, OTPAlgorithm::sha1, 6, 30,
                                                               false),
                                                    Date{59}));
}

// Outside text of every shape either gives an account that keeps every rule or
// the component's own error; nothing else escapes.
TEST(OTPAccountLink, HostileInput) {
  // A valid secret item appended to most rows, so the part under test decides the outcome.
  const std::string s = "secret=" + kSecret;
  // The first row uses an explicit length of 19 so the embedded NUL stays in the string; a plain
  // literal would end at it. Other rows hold raw and escaped invalid UTF-8, a byte-order mark,
  // huge runs of one character, ports, user info, an IPv6 host and truncated escapes.
  const std::string rows[] = {
      std::string("otpauth://totp/a\0b?", 19) + s,
      "otpauth://totp/\xFF\xFE?" + s,
      "otpauth://totp/caf\xC3?" + s,
      "\xEF\xBB\xBFotpauth://totp/a?" + s,
      "otpauth://totp/%FF%FE?" + s,
      "otpauth://totp/%C0%AF?" + s,
      "otpauth://totp/%ED%A0%80?" + s,
      "otpauth://totp/%25FF%25FE?" + s,
      "otpauth://totp/a%00b?" + s,
      "otpauth://totp/a?" + s + "&issuer=%C3",
      "otpauth://totp/a?" + s + "&issuer=%25C3%25",
      "otpauth://totp/a?secret=%FF%FE",
      "otpauth://totp/a?secret=%C3%9F%C3%9F",
      "otpauth://totp/a?" + s + "&algorithm=%C5%BFHA1",  // long s upper-cases to "S"
      "otpauth://totp/a?" + s + "&%FF=1",
      "otpauth://totp/a?" + s + "&digits=" + std::string(5000, '9'),
      "otpauth://totp/a?" + s + "&digits=" + std::string(5000, '0') + "8",
      "otpauth://totp/" + std::string(100000, 'x') + "?" + s,
      "otpauth://totp/" + std::string(20000, ':') + "?" + s,
      "otpauth://totp/a?" + std::string(20000, '&') + s,
      "otpauth://totp/a?secret=" + std::string(100001, 'A'),
      "otpauth://totp/a?" + s + std::string(10000, '=') + "&digits=6",
      "otpauth://" + std::string(10000, '%'),
      "otpauth://totp:99999999999/a?" + s,
      "otpauth://user:pw@totp:80/a?" + s,
      "otpauth://[::1]/a?" + s,
      "otpauth",
      "otpauth:",
      "otpauth://",
      "otpauth://totp",
      "otpauth://totp/a?secret=JBSW%2",
      "otpauth://totp/a?secret=JBSW%",
      std::string(100000, ' '),
  };
  // TOTPError is swallowed; any accepted account must meet every check below. Any other exception
  // escapes and fails the test.
  for (const auto& link : rows) {
    // Trims the trace to 80 characters so rows of 100000 characters stay readable.
    SCOPED_TRACE(link.substr(0, 80));
    try {
      const OTPAccount a = OTPAccount::fromURI(link);
      EXPECT_TRUE(Unicode::isValidUTF8(a.name));
      EXPECT_TRUE(Unicode::isValidUTF8(a.issuer));
      EXPECT_FALSE(a.name.empty());
      EXPECT_EQ(a.name, Unicode::trimmed(a.name));
      // nlohmann's dump throws on invalid UTF-8 by default, so this also checks that the strings
      // can be stored.
      EXPECT_NO_THROW(a.toJSON().dump());
      // The account must also produce a code of exactly its digit count.
      EXPECT_EQ(TOTP::code(a, Date{1e9}).size(), static_cast<std::size_t>(a.digits));
    } catch (const TOTPError&) {
    }
  }
  // Spot checks of what the table may give.
  EXPECT_EQ(OTPAccount::fromURI("otpauth://totp/a?" + s + "&algorithm=%C5%BFHA1").algorithm, OTPAlgorithm::sha1);
  // 5000 leading zeros still parse to 8 rather than overflowing.
  EXPECT_EQ(OTPAccount::fromURI("otpauth://totp/a?" + s + "&digits=" + std::string(5000, '0') + "8").digits, 8);
  // An escaped NUL decodes into the name and is kept, while a raw NUL in the link (next line) is
  // refused as invalidURI.
  EXPECT_EQ(OTPAccount::fromURI("otpauth://totp/a%00b?" + s).name, std::string("a\0b", 3));
  EXPECT_EQ(errorOf(std::string("otpauth://totp/a\0b?", 19) + s), TOTPError::invalidURI);
  // Raw non-UTF-8 bytes in the link fail parsing.
  EXPECT_EQ(errorOf("otpauth://totp/\xFF\xFE?" + s), TOTPError::invalidURI);
  // Escaped bytes do parse, so a secret that Base32 refuses becomes an invalidParameters error
  // instead.
  EXPECT_EQ(errorOf("otpauth://totp/a?secret=%FF%FE"), TOTPError::invalidParameters);
  EXPECT_EQ(errorOf("otpauth://totp/a?secret=" + std::string(100001, 'A')), TOTPError::invalidParameters);
}
