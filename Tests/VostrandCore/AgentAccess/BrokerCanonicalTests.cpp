/*
 * Tests for the canonical byte strings that agents sign. Each form is a NUL-terminated label
 * followed by fields, and each field is a 4-byte big-endian length followed by the text's bytes.
 * UUIDs are written in upper case and numbers as decimal text. The expected bytes are built by
 * hand with field and concat, so the layout is pinned independently of BrokerCanonical. The last
 * test signs and verifies over these bytes with Ed25519.
 */
#include <gtest/gtest.h>

#include "VostrandCore/AgentAccess/BrokerCanonical.h"
#include "VostrandCore/Foundation/Crypto.h"

using namespace vostrand;

namespace {

// Sets only the lowest byte of the 4-byte length, so it is correct only for texts shorter than 256
// bytes. For example, "-5" gives 00 00 00 02 followed by its two bytes.
Bytes field(std::string_view text) {
  Bytes out{0, 0, 0, static_cast<std::uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

UUID id(const char* text) { return *UUID::parse(text); }

// A fixed account-listing request with no account and an empty purpose. Its signature is filled so
// the tests can show it never enters the canonical bytes.
SignedBrokerRequest listRequest() {
  return SignedBrokerRequest{1,
                             id("0a1b2c3d-0000-4000-8000-00000000abcd"),
                             id("11111111-aaaa-4bbb-8ccc-dddddddddddd"),
                             std::nullopt,
                             1'800'000'000,
                             "abcdefghijklmnopqrstuvwxyz012345",
                             id("22222222-eeee-4fff-8000-000000000001"),
                             "accounts",
                             "",
                             Bytes(64, 1)};
}

}  // namespace

// Fields follow the struct order: version "1" as a one-byte field, the three UUIDs in upper case
// although parsed from lower case, and the timestamp, nonce, operation and purpose. The absent
// account and the empty purpose each still take a zero length, so the field count stays fixed.
TEST(BrokerCanonicalTest, RequestBytesOfAnAccountList) {
  const Bytes expected = concat({toBytes(std::string_view("pelmora-request-v1\0", 19)),
                                 Bytes{0, 0, 0, 1, 0x31},
                                 field("0A1B2C3D-0000-4000-8000-00000000ABCD"),
                                 field("11111111-AAAA-4BBB-8CCC-DDDDDDDDDDDD"),
                                 Bytes{0, 0, 0, 0},
                                 field("1800000000"),
                                 field("abcdefghijklmnopqrstuvwxyz012345"),
                                 field("22222222-EEEE-4FFF-8000-000000000001"),
                                 Bytes{0, 0, 0, 8, 0x61, 0x63, 0x63, 0x6f, 0x75, 0x6e, 0x74, 0x73},
                                 Bytes{0, 0, 0, 0}});
  EXPECT_EQ(BrokerCanonical::request(listRequest()), expected);
}

// When set, the account ID is written as an upper-case field. Changing only the signature leaves
// the bytes unchanged, so signing and verifying see the same input.
TEST(BrokerCanonicalTest, CodeRequestCarriesUpperCaseAccountAndIgnoresSignature) {
  SignedBrokerRequest request = listRequest();
  request.operation = "otp";
  request.accountID = id("33333333-abcd-4abc-8abc-abcdefabcdef");
  const Bytes bytes = BrokerCanonical::request(request);
  const Bytes account = field("33333333-ABCD-4ABC-8ABC-ABCDEFABCDEF");
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), account.begin(), account.end()), bytes.end());

  SignedBrokerRequest otherSignature = request;
  otherSignature.signature = Bytes(64, 2);
  EXPECT_EQ(BrokerCanonical::request(otherSignature), bytes);
}

// Without length prefixes, "otp"+"x" and "otpx"+"" would join to the same text. The prefixes keep
// the two requests apart.
TEST(BrokerCanonicalTest, FieldBoundariesCannotBeShifted) {
  SignedBrokerRequest a = listRequest();
  a.operation = "otp";
  a.purpose = "x";
  SignedBrokerRequest b = listRequest();
  b.operation = "otpx";
  b.purpose = "";
  EXPECT_NE(BrokerCanonical::request(a), BrokerCanonical::request(b));
}

// Pairing bytes use their own label and carry no signature. The name is kept raw, with its spaces
// and two-byte UTF-8 letter, so its length 4 counts bytes, not characters. The public key is
// written as its Base64 text and the negative timestamp as signed decimal.
TEST(BrokerCanonicalTest, PairingBytes) {
  const Bytes key(32, 0);
  const PairingRequest request{1,  id("0a1b2c3d-0000-4000-8000-00000000abcd"), " \xC3\xA9 ", key, -5,
                               "nonce_nonce_nonce_nonce", Bytes(64, 3)};
  const Bytes expected = concat({toBytes(std::string_view("pelmora-pair-v1\0", 16)),
                                 Bytes{0, 0, 0, 1, 0x31},
                                 field("0A1B2C3D-0000-4000-8000-00000000ABCD"),
                                 Bytes{0, 0, 0, 4, ' ', 0xC3, 0xA9, ' '},
                                 field("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                                 field("-5"),
                                 field("nonce_nonce_nonce_nonce")});
  const Bytes bytes = BrokerCanonical::pairing(request);
  EXPECT_EQ(bytes, expected);
  // Shows that pairing is just BrokerCanonical::bytes applied to pairingLabel and these six
  // strings in order.
  EXPECT_EQ(bytes, BrokerCanonical::bytes(BrokerCanonical::pairingLabel,
                                          {"1", "0A1B2C3D-0000-4000-8000-00000000ABCD", " \xC3\xA9 ",
                                           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "-5",
                                           "nonce_nonce_nonce_nonce"}));
}

// The signature is made over the canonical bytes and stored in the request, which leaves those
// bytes unchanged. Changing the purpose changes the bytes, so the same signature no longer
// verifies.
TEST(BrokerCanonicalTest, SignAndVerifyAroundTheBytes) {
  const Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  SignedBrokerRequest request = listRequest();
  request.signature = key.sign(BrokerCanonical::request(request));
  EXPECT_TRUE(key.publicKey().verify(request.signature, BrokerCanonical::request(request)));
  request.purpose = "changed";
  EXPECT_FALSE(key.publicKey().verify(request.signature, BrokerCanonical::request(request)));
}
