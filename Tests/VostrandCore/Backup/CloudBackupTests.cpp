/*
 * Tests for cloud backup encryption: how recovery keys are read, the seal and open round trip,
 * wiping of secrets, the order of envelope checks, size limits and the user-facing error texts. An
 * envelope is JSON holding version and sealedBox. sealedBox is the Base64 of a 12-byte nonce, the
 * AES-GCM ciphertext and a 16-byte tag, sealed with fixed authenticated data. sealRaw builds such
 * envelopes around any plaintext, and expectCase asserts which CloudBackupError kind a call
 * throws.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "Support/WipeRecorder.h"
#include "VostrandCore/Backup/CloudBackupCrypto.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"

using namespace vostrand;
using nlohmann::json;

namespace {

// kKey is in canonical form: 64 upper-case hex characters, that is 32 key bytes. kOtherKey is well
// formed but different, so it reaches decryption and fails there.
const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const std::string kOtherKey = "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100";
const UUID kAccountA = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const UUID kAccountB = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID kLabel = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

// Turns every two hex characters into one byte, so 64 characters give 32 bytes. It assumes
// even-length valid hex.
Bytes keyBytes(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Two accounts differing in algorithm, digits, period and empty issuer, one label assigned to
// account A by its uuidString, and an order of B then A. Account A is built with agentAccess true,
// which the snapshot constructor clears.
BackupSnapshot sampleSnapshot() {
  std::vector<OTPAccount> accounts{
      OTPAccount(kAccountA, "GitHub", "alice@example.com", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, true),
      OTPAccount(kAccountB, "", "server", "GEZDGNBVGY3TQOJQ", OTPAlgorithm::sha512, 8, 60, false)};
  return BackupSnapshot(std::move(accounts), {BackupLabel(kLabel, "Werk", "#12AB9F")},
                        {{kAccountA.uuidString(), kLabel}}, {kAccountB, kAccountA}, Date::fromReferenceDate(789.25));
}

// An envelope around any plaintext, sealed the way the format says, so that
// tests can put what they like inside.
Bytes sealRaw(const std::string& plaintext, const std::string& key = kKey,
              std::string_view aad = "pelmora-cloud-backup-v1", int version = 1) {
  // Lays the box out as nonce, ciphertext, tag. With the default version and authenticated data
  // this matches what open accepts, so only the plaintext under test differs.
  const auto box = AESGCM::seal(keyBytes(key), byteView(plaintext), Crypto::randomBytes(12), byteView(aad));
  Bytes combined = box.nonce;
  combined.insert(combined.end(), box.ciphertext.begin(), box.ciphertext.end());
  combined.insert(combined.end(), box.tag.begin(), box.tag.end());
  return toBytes(json{{"version", version}, {"sealedBox", Base64::encode(combined)}}.dump());
}

Bytes envelopeText(const std::string& text) { return toBytes(text); }

// Fails if the action returns normally. Exceptions of any other type escape and fail the test too.
void expectCase(const std::function<void()>& action, CloudBackupError::Case expected) {
  try {
    action();
    ADD_FAILURE() << "no error";
  } catch (const CloudBackupError& error) {
    EXPECT_EQ(error.kind(), expected) << error.what();
  }
}

}  // namespace

// Normalising drops whitespace of several kinds, including tab, no-break space and line separator,
// as well as hyphens, and upper-cases the result.
TEST(CloudBackupCrypto, NormalizesRecoveryKeysAsTyped) {
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::vector<std::string> accepted{
      kKey,
      lower,
      "0011 2233 4455 6677 8899 aabb ccdd eeff 0011 2233 4455 6677 8899 AABB CCDD EEFF",
      "00112233-44556677-8899AABB-CCDDEEFF\n00112233-44556677-8899AABB-CCDDEEFF\r\n",
      "\t00112233445566778899AABBCCDDEEFF\u00A000112233445566778899AABBCCDDEEFF\u2028",
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CloudBackupCrypto::normalizeRecoveryKey(text), kKey);
  }
  // Refused: 63 or 65 hex digits, a non-hex letter, an underscore, non-ASCII digits and letters
  // even where they look like hex, the empty string, and a byte that is not valid UTF-8.
  const std::vector<std::string> refused{
      kKey.substr(0, 63),
      kKey + "0",
      kKey.substr(0, 63) + "G",
      kKey.substr(0, 62) + "_0",
      kKey.substr(0, 63) + "\u0661",  // ARABIC-INDIC DIGIT ONE
      kKey.substr(0, 63) + "\uFF21",  // FULLWIDTH A
      "",
      std::string(kKey.substr(0, 63)) + "\xFF",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    expectCase([&] { CloudBackupCrypto::normalizeRecoveryKey(text); }, CloudBackupError::invalidRecoveryKey);
  }
}

// A new key is 64 upper-case hex characters, normalising it leaves it unchanged, and two calls
// give different keys.
TEST(CloudBackupCrypto, NewRecoveryKeysAreFreshCanonicalHex) {
  const auto first = CloudBackupCrypto::newRecoveryKey();
  const auto second = CloudBackupCrypto::newRecoveryKey();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(CloudBackupCrypto::normalizeRecoveryKey(first), first);
  EXPECT_NE(first, second);
}

TEST(CloudBackupCrypto, SealAndOpenRoundTripWithoutAgentAccess) {
  const auto snapshot = sampleSnapshot();
  EXPECT_FALSE(snapshot.accounts[0].agentAccess) << "the constructor clears agent access";

  const Bytes envelope = CloudBackupCrypto::seal(snapshot, kKey);
  const auto object = json::parse(toString(envelope));
  EXPECT_EQ(object.size(), 2u);
  EXPECT_EQ(object.at("version"), 1);
  const auto box = Base64::decode(object.at("sealedBox").get<std::string>());
  ASSERT_TRUE(box);
  // The box is 12 nonce bytes, then ciphertext as long as snapshot.toJSON().dump(), then 16 tag
  // bytes. So the plaintext is exactly that JSON, with no compression or padding.
  EXPECT_EQ(box->size(), 12 + snapshot.toJSON().dump().size() + 16);

  // A key typed in lower case with separators opens it just the same.
  const auto opened = CloudBackupCrypto::open(envelope, "0011-2233-4455-6677-8899-aabb-ccdd-eeff 0011 2233 4455 "
                                                        "6677 8899 aabb ccdd eeff");
  EXPECT_EQ(opened, snapshot);
  EXPECT_EQ(opened.createdAt.secondsSinceReferenceDate(), 789.25);

  EXPECT_NE(CloudBackupCrypto::seal(snapshot, kKey), envelope) << "every seal takes a fresh nonce";

  // An empty snapshot round-trips and opens with empty collections.
  const BackupSnapshot empty({}, {}, {}, {}, Date::fromReferenceDate(0));
  const auto openedEmpty = CloudBackupCrypto::open(CloudBackupCrypto::seal(empty, kKey), kKey);
  EXPECT_EQ(openedEmpty, empty);
  EXPECT_TRUE(openedEmpty.accounts.empty() && openedEmpty.labelAssignments.empty());
}

// WipeRecorder records wiped buffers, so the test can check that seal and open each wiped both the
// 32 key bytes and the serialised snapshot.
TEST(CloudBackupCrypto, SealAndOpenWipeTheKeyAndThePlaintext) {
  const auto snapshot = sampleSnapshot();
  const Bytes plaintext = toBytes(snapshot.toJSON().dump());
  pelmora::testing::WipeRecorder wipes;

  const Bytes envelope = CloudBackupCrypto::seal(snapshot, kKey);
  EXPECT_TRUE(wipes.wiped(keyBytes(kKey))) << "seal leaves the AES key in memory";
  EXPECT_TRUE(wipes.wiped(plaintext)) << "seal leaves the plaintext in memory";

  wipes.clear();
  EXPECT_EQ(CloudBackupCrypto::open(envelope, kKey), snapshot);
  EXPECT_TRUE(wipes.wiped(keyBytes(kKey))) << "open leaves the AES key in memory";
  EXPECT_TRUE(wipes.wiped(plaintext)) << "open leaves the plaintext in memory";

  // A wrong key fails, and is wiped all the same.
  wipes.clear();
  expectCase([&] { CloudBackupCrypto::open(envelope, kOtherKey); }, CloudBackupError::invalidBackup);
  EXPECT_TRUE(wipes.wiped(keyBytes(kOtherKey)));
}

// Even when the decrypted JSON sets agentAccess on every account, open returns accounts without
// it.
TEST(CloudBackupCrypto, OpenedAccountsNeverCarryAgentAccess) {
  auto plaintext = sampleSnapshot().toJSON();
  plaintext["accounts"][0]["agentAccess"] = true;
  plaintext["accounts"][1]["agentAccess"] = true;
  const auto opened = CloudBackupCrypto::open(sealRaw(plaintext.dump()), kKey);
  ASSERT_EQ(opened.accounts.size(), 2u);
  EXPECT_FALSE(opened.accounts[0].agentAccess);
  EXPECT_FALSE(opened.accounts[1].agentAccess);
}

// flipped changes byte 20, which lies past the 12-byte nonce and so inside the ciphertext;
// flippedTag changes the last byte, inside the tag. The four edited snapshots each break one rule
// of the plaintext.
TEST(CloudBackupCrypto, RefusesBadEnvelopes) {
  const Bytes good = CloudBackupCrypto::seal(sampleSnapshot(), kKey);
  const std::string goodText = toString(good);
  const auto goodBox = *Base64::decode(json::parse(goodText).at("sealedBox").get<std::string>());
  auto withBox = [](const Bytes& box, int version = 1) {
    return toBytes(json{{"version", version}, {"sealedBox", Base64::encode(box)}}.dump());
  };
  Bytes flipped = goodBox;
  flipped[20] ^= 0x01;
  Bytes flippedTag = goodBox;
  flippedTag.back() ^= 0x80;

  auto withSnapshotVersion = sampleSnapshot().toJSON();
  withSnapshotVersion["version"] = 2;
  auto withBadAccount = sampleSnapshot().toJSON();
  withBadAccount["accounts"][1]["period"] = 301;
  auto withoutOrder = sampleSnapshot().toJSON();
  withoutOrder.erase("order");
  auto withBadLabel = sampleSnapshot().toJSON();
  withBadLabel["labels"][0].erase("color");

  struct Case {
    const char* name;
    Bytes envelope;
    std::string key;
    CloudBackupError::Case expected;
  };
  // The rows fix the order of checks. Envelope version comes before the key, and so does box
  // length: 27 bytes is below nonce plus tag. A malformed key is reported as such, while a
  // well-formed wrong key, changed bytes or other authenticated data all give invalidBackup. The
  // version inside the decrypted snapshot gives unsupportedVersion.
  const std::vector<Case> cases{
      {"truncated envelope", Bytes(good.begin(), good.begin() + good.size() / 2), kKey, CloudBackupError::invalidBackup},
      {"not JSON", envelopeText("sealed"), kKey, CloudBackupError::invalidBackup},
      {"JSON array", envelopeText("[1]"), kKey, CloudBackupError::invalidBackup},
      {"missing sealedBox", envelopeText("{\"version\":1}"), kKey, CloudBackupError::invalidBackup},
      {"missing version", envelopeText("{\"sealedBox\":\"AAAA\"}"), kKey, CloudBackupError::invalidBackup},
      {"version as text", envelopeText("{\"version\":\"1\",\"sealedBox\":\"AAAA\"}"), kKey,
       CloudBackupError::invalidBackup},
      {"sealedBox not Base64", envelopeText("{\"version\":1,\"sealedBox\":\"not base64!\"}"), kKey,
       CloudBackupError::invalidBackup},
      {"sealedBox of 27 bytes", withBox(Bytes(27, 0)), kKey, CloudBackupError::invalidBackup},
      {"envelope of another version", withBox(goodBox, 2), kKey, CloudBackupError::unsupportedVersion},
      {"other version even with a bad key", withBox(goodBox, 2), "bad", CloudBackupError::unsupportedVersion},
      {"other well-formed key", good, kOtherKey, CloudBackupError::invalidBackup},
      {"malformed key", good, "not a key", CloudBackupError::invalidRecoveryKey},
      {"short box before the key is looked at", withBox(Bytes(27, 0)), "bad", CloudBackupError::invalidBackup},
      {"ciphertext byte changed", withBox(flipped), kKey, CloudBackupError::invalidBackup},
      {"tag byte changed", withBox(flippedTag), kKey, CloudBackupError::invalidBackup},
      {"sealed with other authenticated data", sealRaw(sampleSnapshot().toJSON().dump(), kKey, "other"), kKey,
       CloudBackupError::invalidBackup},
      {"empty plaintext", sealRaw(""), kKey, CloudBackupError::invalidBackup},
      {"plaintext not JSON", sealRaw("hello"), kKey, CloudBackupError::invalidBackup},
      {"snapshot of another version", sealRaw(withSnapshotVersion.dump()), kKey, CloudBackupError::unsupportedVersion},
      {"snapshot with an invalid account", sealRaw(withBadAccount.dump()), kKey, CloudBackupError::invalidBackup},
      {"snapshot without order", sealRaw(withoutOrder.dump()), kKey, CloudBackupError::invalidBackup},
      {"label without colour", sealRaw(withBadLabel.dump()), kKey, CloudBackupError::invalidBackup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectCase([&] { CloudBackupCrypto::open(c.envelope, c.key); }, c.expected);
  }

  // ("empty plaintext" is a box of exactly nonce and tag: it authenticates and
  // then fails as a snapshot.) Unknown keys in a snapshot are ignored.
  auto withExtra = sampleSnapshot().toJSON();
  // Unknown keys in the snapshot JSON are ignored, and the result equals the plain sample.
  withExtra["future"] = "ignored";
  EXPECT_EQ(CloudBackupCrypto::open(sealRaw(withExtra.dump()), kKey), sampleSnapshot());
}

// The size is checked on the raw bytes before parsing. Padding with trailing spaces up to exactly
// maximumEnvelopeSize still opens, so the limit is inclusive. One byte more gives backupTooLarge,
// even with a bad key.
TEST(CloudBackupCrypto, MeasuresTheEnvelopeBeforeParsing) {
  const Bytes good = CloudBackupCrypto::seal(sampleSnapshot(), kKey);
  // White space after the JSON keeps it valid: the largest allowed envelope opens.
  Bytes padded = good;
  padded.resize(CloudBackupCrypto::maximumEnvelopeSize, ' ');
  EXPECT_EQ(CloudBackupCrypto::open(padded, kKey), sampleSnapshot());

  const Bytes oversized(CloudBackupCrypto::maximumEnvelopeSize + 1, 'x');
  expectCase([&] { CloudBackupCrypto::open(oversized, kKey); }, CloudBackupError::backupTooLarge);
  expectCase([&] { CloudBackupCrypto::open(oversized, "bad"); }, CloudBackupError::backupTooLarge);
}

TEST(CloudBackupCrypto, LimitsTheSnapshotWhenSealing) {
  // A label name sized so that the snapshot JSON is exactly at the limit.
  auto snapshotOfSize = [](std::size_t size) {
    BackupSnapshot snapshot({}, {BackupLabel(kLabel, "", "red")}, {}, {}, Date::fromReferenceDate(1));
    const std::size_t base = snapshot.toJSON().dump().size();
    snapshot.labels[0].name.assign(size - base, 'n');
    return snapshot;
  };
  // A snapshot exactly at maximumSnapshotSize seals; one byte over is refused before the key is
  // read.
  const auto atLimit = snapshotOfSize(CloudBackupCrypto::maximumSnapshotSize);
  ASSERT_EQ(atLimit.toJSON().dump().size(), CloudBackupCrypto::maximumSnapshotSize);
  EXPECT_FALSE(CloudBackupCrypto::seal(atLimit, kKey).empty());

  const auto overLimit = snapshotOfSize(CloudBackupCrypto::maximumSnapshotSize + 1);
  expectCase([&] { CloudBackupCrypto::seal(overLimit, kKey); }, CloudBackupError::backupTooLarge);
  expectCase([&] { CloudBackupCrypto::seal(overLimit, "bad key"); }, CloudBackupError::backupTooLarge);
}

// The snapshot version is checked before the key, so version 2 gives unsupportedVersion even with
// a bad key. A 63-character key gives invalidRecoveryKey.
TEST(CloudBackupCrypto, SealRefusesOtherVersionsAndBadKeys) {
  auto snapshot = sampleSnapshot();
  snapshot.version = 2;
  expectCase([&] { CloudBackupCrypto::seal(snapshot, kKey); }, CloudBackupError::unsupportedVersion);
  expectCase([&] { CloudBackupCrypto::seal(snapshot, "bad"); }, CloudBackupError::unsupportedVersion);
  expectCase([&] { CloudBackupCrypto::seal(sampleSnapshot(), kKey.substr(1)); }, CloudBackupError::invalidRecoveryKey);
}

// Each error kind's what() must return its exact Dutch user-facing text.
TEST(CloudBackupError, HasTheUserTexts) {
  EXPECT_STREQ(CloudBackupError(CloudBackupError::invalidRecoveryKey).what(),
               "De herstelsleutel moet 64 hexadecimale tekens bevatten.");
  EXPECT_STREQ(CloudBackupError(CloudBackupError::unsupportedVersion).what(),
               "Deze backup is gemaakt met een nieuwere versie van Pelmora.");
  EXPECT_STREQ(CloudBackupError(CloudBackupError::invalidBackup).what(),
               "De backup kan niet worden ontsleuteld. Controleer de herstelsleutel.");
  EXPECT_STREQ(CloudBackupError(CloudBackupError::backupTooLarge).what(),
               "De backup is te groot om veilig te verwerken.");
}
