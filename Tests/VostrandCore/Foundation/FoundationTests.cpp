/*
 * Unit tests for the foundation layer: date conversion and strict ISO 8601 parsing, UUID text
 * forms, strict Base64, hashes and HMAC, Ed25519 keys, AES-GCM sealing, Unicode helpers and URL
 * splitting. Each group checks fixed expected values and pairs accepted inputs with lists of
 * inputs the parser must refuse. The tests share nothing but the fromHex helper and run in any
 * order.
 */
#include <gtest/gtest.h>

#include "Support/WipeRecorder.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/Foundation/UUID.h"
#include "VostrandCore/Foundation/Unicode.h"

#include <unicode/uchar.h>

using namespace vostrand;

namespace {
// Reads two hex digits at a time: "4ccd" gives {0x4c, 0xcd}. A trailing odd digit is dropped by
// the i + 1 bound, and a non-hex pair makes std::stoi throw.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}
}  // namespace

TEST(Date, StoredAndWireForms) {
  // The reference epoch lies 978307200 seconds after the Unix epoch.
  const Date d = Date::fromReferenceDate(0);
  EXPECT_EQ(d.secondsSince1970, 978307200.0);
  EXPECT_EQ(d.iso8601(), "2001-01-01T00:00:00Z");
  // The .9 fraction is dropped rather than rounded up, and -1 prints as the second before the Unix
  // epoch.
  EXPECT_EQ(Date{1700000000.9}.iso8601(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(Date{-1}.iso8601(), "1969-12-31T23:59:59Z");
  // Instants far outside the 64-bit range keep their sign instead of wrapping.
  EXPECT_NE(Date{1e30}.iso8601().front(), '-');
  EXPECT_EQ(Date{-1e30}.iso8601().front(), '-');

  EXPECT_EQ(Date::parseISO8601("2023-11-14T22:13:20Z"), Date{1700000000});
  // A numeric offset is subtracted: 23:13:20 at +01:00 is 22:13:20 UTC, the same instant as the Z
  // form.
  EXPECT_EQ(Date::parseISO8601("2023-11-14T23:13:20+01:00"), Date{1700000000});
  EXPECT_EQ(Date::parseISO8601("2024-02-29T00:00:00Z"), Date{1709164800});
  // Refused in turn: date only, no zone, fractional seconds, month 13, a leap day in a non-leap
  // year, hour 24, trailing text, and a fullwidth digit in place of an ASCII one.
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-11-14T22:13:20.5Z", "2023-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:20Zjunk",
                          "２023-11-14T22:13:20Z"}) {
    EXPECT_FALSE(Date::parseISO8601(bad)) << bad;
  }
}

TEST(UUID, TextForms) {
  const auto id = UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  ASSERT_TRUE(id);
  // Parsing accepts lowercase hex; uuidString always writes uppercase.
  EXPECT_EQ(id->uuidString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  // Refused: no hyphens, a non-hex digit, one character too many, and a braced form.
  for (const char* bad : {"", "6f9619ff8b86d011b42d00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964fg",
                          "6f9619ff-8b86-d011-b42d-00c04fc964ff0", "{6f9619ff-8b86-d011-b42d-00c04fc964f}"}) {
    EXPECT_FALSE(UUID::parse(bad)) << bad;
  }
  const UUID a = UUID::random();
  const UUID b = UUID::random();
  EXPECT_NE(a, b);
  // The high nibble of byte 6 is 4, so random() yields version-4 UUIDs.
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  EXPECT_EQ(UUID::parse(a.uuidString()), a);
}

TEST(Base64, StrictStandardForm) {
  // Each prefix of "foobar" encodes with two, one or no '=' of padding, covering every remainder
  // of the input length modulo 3.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64::encode(byteView(plain)), encoded);
    EXPECT_EQ(Base64::decode(encoded), toBytes(plain));
  }
  // The standard alphabet's '+' and '/' are accepted.
  EXPECT_EQ(Base64::decode("+/+/"), (Bytes{0xFB, 0xFF, 0xBF}));
  // Refused: missing or partial padding, data after padding, spaces or a newline, the URL-safe
  // alphabet, padding first, and "Zh==" and "Zm9=", whose last character leaves non-zero bits in
  // the unused positions.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "-_-_", "Zh==", "Zm9=",
                          "=Zm9"}) {
    EXPECT_FALSE(Base64::decode(bad)) << bad;
  }
}

TEST(Crypto, HashesAndHMAC) {
  EXPECT_EQ(hexString(Crypto::sha256(byteView("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexString(Crypto::sha1(byteView("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Digest lengths are fixed by the algorithm even for empty input: 64 bytes for SHA-512, 20 for
  // HMAC-SHA-1 with an empty key.
  EXPECT_EQ(Crypto::sha512({}).size(), 64u);
  // RFC 4231 test case 2.
  EXPECT_EQ(hexString(Crypto::hmac(Crypto::HashAlgorithm::sha256, byteView("Jefe"),
                                   byteView("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Crypto::hmac(Crypto::HashAlgorithm::sha1, {}, {}).size(), 20u);
  EXPECT_TRUE(Crypto::constantTimeEqual(byteView("abc"), byteView("abc")));
  EXPECT_FALSE(Crypto::constantTimeEqual(byteView("abc"), byteView("abd")));
  // Inputs of different lengths compare unequal rather than being cut to the shorter length.
  EXPECT_FALSE(Crypto::constantTimeEqual(byteView("abc"), byteView("ab")));
}

TEST(Crypto, Ed25519MatchesRFC8032) {
  // RFC 8032 section 7.1, test 2.
  const auto key = Ed25519PrivateKey::fromRaw(fromHex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108"));
  ASSERT_TRUE(key);
  EXPECT_EQ(hexString(key->publicKey().raw()), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const Bytes message{0x72};
  const Bytes signature = key->sign(message);
  EXPECT_EQ(hexString(signature),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(key->publicKey().verify(signature, message));
  EXPECT_FALSE(key->publicKey().verify(signature, Bytes{0x73}));
  // A 63-byte signature is refused by returning false, not by throwing.
  EXPECT_FALSE(key->publicKey().verify(Bytes(63, 0), message));
  // Only a 32-byte raw form is accepted; 31 or 33 bytes give an empty result.
  EXPECT_FALSE(Ed25519PrivateKey::fromRaw(Bytes(31, 1)));
  EXPECT_FALSE(Ed25519PrivateKey::fromRaw(Bytes(33, 1)));
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(Bytes(31, 1)));

  const auto other = Ed25519PrivateKey::generate();
  EXPECT_FALSE(other.publicKey().verify(signature, message));
  // raw() of a generated key rebuilds a key with the same public key.
  EXPECT_EQ(Ed25519PrivateKey::fromRaw(other.raw())->publicKey(), other.publicKey());
}

TEST(Crypto, PrivateKeysWipeTheirSeedWhenTheyGo) {
  const Bytes seed = fromHex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108");
  pelmora::testing::WipeRecorder wipes;
  {
    const auto key = Ed25519PrivateKey::fromRaw(seed);
    ASSERT_TRUE(key);
    // Cleared after construction, so any wipe of temporaries inside fromRaw is discarded and only
    // the key's destruction is judged.
    wipes.clear();
  }
  // Once the key leaves scope, its seed bytes must have been recorded as wiped.
  EXPECT_TRUE(wipes.wiped(seed));
}

TEST(Crypto, AESGCMSealsAndRefusesTampering) {
  const Bytes key = Crypto::randomBytes(32);
  const Bytes plaintext = toBytes("backup snapshot");
  // Without an explicit nonce, seal draws a 12-byte nonce and produces a 16-byte tag.
  auto box = AESGCM::seal(key, plaintext);
  EXPECT_EQ(box.nonce.size(), 12u);
  EXPECT_EQ(box.tag.size(), 16u);
  EXPECT_EQ(AESGCM::open(key, box), plaintext);

  auto tampered = box;
  // Flipping one bit of the ciphertext or the tag makes open return empty rather than throw.
  tampered.ciphertext[0] ^= 1;
  EXPECT_FALSE(AESGCM::open(key, tampered));
  tampered = box;
  tampered.tag[15] ^= 1;
  EXPECT_FALSE(AESGCM::open(key, tampered));
  EXPECT_FALSE(AESGCM::open(Crypto::randomBytes(32), box));
  // A wrong-sized key makes open return empty, while seal throws CryptoError for a 16-byte key, so
  // only 32-byte keys seal.
  EXPECT_FALSE(AESGCM::open(Bytes(31, 0), box));
  EXPECT_THROW(AESGCM::seal(Bytes(16, 0), plaintext), CryptoError);

  // NIST GCM test case 13 (256-bit zero key, zero nonce, empty plaintext).
  const auto empty = AESGCM::seal(Bytes(32, 0), {}, Bytes(12, 0));
  EXPECT_EQ(hexString(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b");

  // Empty plaintext with associated data: only the tag carries anything.
  const Bytes aad = toBytes("header bytes of the envelope");
  // The fourth argument is associated data. It is authenticated but not encrypted, so opening with
  // any other header fails.
  const auto onlyTag = AESGCM::seal(key, {}, Crypto::randomBytes(12), aad);
  EXPECT_TRUE(onlyTag.ciphertext.empty());
  EXPECT_EQ(AESGCM::open(key, onlyTag, aad), Bytes{});
  EXPECT_FALSE(AESGCM::open(key, onlyTag, toBytes("other header")));
}

TEST(Unicode, TrimCaseCategoriesAndGraphemes) {
  // Unicode White_Space is stripped at both ends only, including no-break space, line separator,
  // next line and ideographic space; the inner space stays.
  EXPECT_EQ(Unicode::trimmed(" \t\n\u00A0\u2028a b\u0085\u3000"), "a b");
  EXPECT_EQ(Unicode::trimmed("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_EQ(Unicode::trimmed("   "), "");
  // Full case mapping: ß becomes the two letters SS, and dotless ı maps to plain I.
  EXPECT_EQ(Unicode::uppercased("stra\u00DFe \u0131"), "STRASSE I");
  EXPECT_EQ(Unicode::lowercased("ÄBC"), "äbc");
  EXPECT_TRUE(Unicode::isValidUTF8("h\u00E9llo"));
  // A lead byte with its continuation byte missing.
  EXPECT_FALSE(Unicode::isValidUTF8("\xC3"));
  EXPECT_FALSE(Unicode::isValidUTF8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(Unicode::generalCategory(U'\u200E'), U_FORMAT_CHAR);
  EXPECT_EQ(Unicode::generalCategory(U'\x07'), U_CONTROL_CHAR);

  // Three emoji joined by zero-width joiners form one grapheme, as do e and a combining acute, so
  // the string with x has three graphemes.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(Unicode::graphemeCount(family + "e\u0301x"), 3u);
  // The prefix keeps whole clusters; asking for more than exist returns the whole string.
  EXPECT_EQ(Unicode::graphemePrefix(family + "e\u0301x", 2), family + "e\u0301");
  EXPECT_EQ(Unicode::graphemePrefix("abc", 10), "abc");
  EXPECT_EQ(Unicode::graphemeCount(""), 0u);
}

TEST(URLComponents, SplitsAndDecodes) {
  // In the query, %2B decodes to '+', "issuer=" gives an empty value, "x" gives no value at all,
  // and a literal '+' stays '+' instead of becoming a space. The path is percent-decoded too.
  const auto url = URLComponents::parse("otpauth://totp/ACME%20Co:john@example.com?secret=AB%2BC&issuer=&x&a=b+c#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "otpauth");
  EXPECT_EQ(url->host, "totp");
  EXPECT_EQ(url->path(), "/ACME Co:john@example.com");
  EXPECT_EQ(url->fragment, "f");
  const auto items = url->queryItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].value, "AB+C");
  EXPECT_EQ((*items)[1].value, "");
  EXPECT_FALSE((*items)[2].value);
  EXPECT_EQ((*items)[3].value, "b+c");

  // Without "//" there is no host, and the rest becomes a path with no leading slash.
  const auto noHost = URLComponents::parse("otpauth:totp/x");
  ASSERT_TRUE(noHost);
  EXPECT_FALSE(noHost->host);
  EXPECT_EQ(noHost->path(), "totp/x");

  const auto full = URLComponents::parse("https://user:pw@example.com:8443/a/b?c");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->user, "user");
  EXPECT_EQ(full->password, "pw");
  EXPECT_EQ(full->port, 8443);
  EXPECT_EQ(full->path(), "/a/b");
  // Refused: a raw space, a bad escape, an embedded NUL, and a port above 65535.
  EXPECT_FALSE(URLComponents::parse("https://example.com/a b"));
  EXPECT_FALSE(URLComponents::parse("https://example.com/%zz"));
  EXPECT_FALSE(URLComponents::parse(std::string("https://a\0b", 11)));
  EXPECT_FALSE(URLComponents::parse("https://example.com:99999/"));
  // A URL without '?' has no query items, not an empty list.
  EXPECT_FALSE(URLComponents::parse("https://example.com/")->queryItems());

  // percentDecode refuses truncated escapes, and an escape that decodes to the lone byte 0xFF.
  EXPECT_EQ(percentDecode("%25"), "%");
  EXPECT_FALSE(percentDecode("%"));
  EXPECT_FALSE(percentDecode("%4"));
  EXPECT_FALSE(percentDecode("%FF"));
}
