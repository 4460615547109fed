/*
 * Tests for the update manifest: the exact text that gets signed, Ed25519 signature checks against
 * a raw public key, the form rules for each field, the build and minimum-system comparisons,
 * reading the running system version from an os-release file, JSON decoding, and HTTPS address
 * checks. Most tests build a manifest with the fixture, sign it with the fixture's key, change one
 * thing, and then expect one of three results from verify. It returns the archive URL, returns
 * nullopt when the build is not newer, or throws an UpdateError of a given case. expectCase turns
 * "throws exactly this case" into a single assertion.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Update/UpdateManifest.h"

using namespace vostrand;
using pelmora::testing::TemporaryDirectory;

namespace {

// A 64-character lowercase hex value for the sha256 field; the field-rule cases change its length,
// letter case or one character.
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The running system used by most tests; the default minimumOS "13.0" is at or below 13.6.1, so
// default manifests pass the system check.
constexpr UpdateManifest::SystemVersion kSystem{13, 6, 1};

// Each test gets a freshly generated key pair, so a signature made in one test cannot verify in
// another.
class UpdateManifestTest : public ::testing::Test {
 protected:
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  // Raw public key bytes as verify takes them; one case trims a byte to show a 31-byte key is
  // refused.
  Bytes publicKey = key.publicKey().raw();

  // Builds an unsigned manifest with valid fields; build defaults to 42, so a current build of 1
  // always counts as older.
  UpdateManifest manifest(std::int64_t build = 42) const {
    return UpdateManifest("2.1.0", build, "13.0", "https://updates.example.com/Pelmora-2.1.0.zip", kHash, "");
  }
  // Signs the manifest's own signed text, whatever its fields hold.
  UpdateManifest signedManifest(UpdateManifest m, const Ed25519PrivateKey* with = nullptr) const {
    // signedBytes applies the field rules itself, so this helper can only sign manifests whose
    // fields are already valid; rawSignature covers the invalid ones.
    m.signature = Base64::encode((with ? *with : key).sign(m.signedBytes()));
    return m;
  }
  // Signs the text the fields would give, bypassing the field rules.
  std::string rawSignature(const UpdateManifest& m) const {
    // Rebuilds the same six lines signedBytes gives, leaving out schema and signature; it must
    // match SignedTextIsTheSixLines, or field-rule cases would fail on the signature instead.
    const std::string text = "pelmora-update-v1\n" + m.version + "\n" + std::to_string(m.build) + "\n" +
                             m.minimumOS + "\n" + m.archiveURL + "\n" + m.sha256 + "\n";
    return Base64::encode(key.sign(byteView(text)));
  }
};

// Passes only if the action throws UpdateError with the expected case; a normal return records "no
// error", and any other exception escapes and fails the test.
void expectCase(const std::function<void()>& action, UpdateError::Case expected) {
  try {
    action();
    ADD_FAILURE() << "no error";
  } catch (const UpdateError& error) {
    // Streams the user text so a failing case shows which error came instead.
    EXPECT_EQ(error.kind(), expected) << error.what();
  }
}

}  // namespace

TEST_F(UpdateManifestTest, SignedTextIsTheSixLines) {
  // Every line ends in a newline, including the last one; schema and signature are not part of the
  // signed text.
  EXPECT_EQ(toString(manifest().signedBytes()),
            "pelmora-update-v1\n2.1.0\n42\n13.0\nhttps://updates.example.com/Pelmora-2.1.0.zip\n" + kHash + "\n");
}

TEST_F(UpdateManifestTest, VerifiesANewerSignedBuild) {
  const auto m = signedManifest(manifest(42));
  // The second argument is the installed build: 42 > 41 yields the archive URL, while an equal
  // build (42) or a higher one (1000) yields nullopt rather than an error.
  EXPECT_EQ(m.verify(publicKey, 41, kSystem), "https://updates.example.com/Pelmora-2.1.0.zip");
  EXPECT_EQ(m.verify(publicKey, 42, kSystem), std::nullopt) << "same build: no update";
  EXPECT_EQ(m.verify(publicKey, 1000, kSystem), std::nullopt) << "older build: no update";
}

TEST_F(UpdateManifestTest, AnyChangeToASignedFieldBreaksTheSignature) {
  const auto original = signedManifest(manifest());
  // Each new value is still well-formed (for example, 'a' keeps sha256 lowercase hex), so only the
  // signature can refuse it. The letter-case change shows the URL is signed byte for byte, with no
  // normalising.
  const std::vector<std::pair<const char*, std::function<void(UpdateManifest&)>>> changes{
      {"version", [](UpdateManifest& m) { m.version = "2.1.1"; }},
      {"build", [](UpdateManifest& m) { m.build = 43; }},
      {"minimumOS", [](UpdateManifest& m) { m.minimumOS = "12.0"; }},
      {"archiveURL letter case", [](UpdateManifest& m) { m.archiveURL = "https://updates.example.com/pelmora-2.1.0.zip"; }},
      {"sha256", [](UpdateManifest& m) { m.sha256[0] = 'a'; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A fresh copy for each change, so the changes never pile up.
    auto m = original;
    change(m);
    // A current build of 1 keeps the build comparison from explaining the result.
    expectCase([&] { m.verify(publicKey, 1, kSystem); }, UpdateError::invalidSignature);
  }
}

TEST_F(UpdateManifestTest, RefusesSignaturesThatAreNotThePublishers) {
  const auto other = Ed25519PrivateKey::generate();
  const auto good = signedManifest(manifest());
  // Decodes the valid signature to raw bytes so the 63-byte case can drop its last byte.
  const auto signature = *Base64::decode(good.signature);

  struct Case {
    const char* name;
    std::string signature;
    Bytes key;
  };
  // Every malformed form maps to invalidSignature, never to invalidManifest. That covers bad
  // Base64, an empty string, a wrong key length and a line break inside the Base64, which means
  // the decoder does not skip whitespace.
  const std::vector<Case> cases{
      {"signed with another key", signedManifest(manifest(), &other).signature, publicKey},
      {"checked against another key", good.signature, other.publicKey().raw()},
      {"63-byte signature", Base64::encode(Bytes(signature.begin(), signature.end() - 1)), publicKey},
      {"line break inside the Base64", good.signature.substr(0, 40) + "\n" + good.signature.substr(40), publicKey},
      {"not Base64", "!!", publicKey},
      {"empty signature", "", publicKey},
      {"31-byte public key", good.signature, Bytes(publicKey.begin(), publicKey.end() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = good;
    m.signature = c.signature;
    expectCase([&] { m.verify(c.key, 1, kSystem); }, UpdateError::invalidSignature);
  }
}

TEST_F(UpdateManifestTest, RefusesFieldsOutOfForm) {
  struct Case {
    const char* name;
    std::function<void(UpdateManifest&)> change;
    UpdateError::Case expected;
  };
  // 28 prefix characters + 2016 'a' + 4 for ".zip" = 2048, the largest length accepted.
  const std::string longURL = "https://updates.example.com/" + std::string(2048 - 32, 'a') + ".zip";
  ASSERT_EQ(longURL.size(), 2048u);
  // Form faults in version, build, schema, minimumOS, sha256 or the archive extension give
  // invalidManifest. Address faults such as scheme, user info, fragment, missing host, length or a
  // space give invalidFeed. Valid builds run from 1 to 2147483647; versions have two or three
  // dot-separated digit pieces of at most six digits each.
  const std::vector<Case> cases{
      {"schema 2", [](UpdateManifest& m) { m.schema = 2; }, UpdateError::invalidManifest},
      {"build 0", [](UpdateManifest& m) { m.build = 0; }, UpdateError::invalidManifest},
      {"build -1", [](UpdateManifest& m) { m.build = -1; }, UpdateError::invalidManifest},
      {"build 2147483648", [](UpdateManifest& m) { m.build = 2147483648LL; }, UpdateError::invalidManifest},
      {"version 1", [](UpdateManifest& m) { m.version = "1"; }, UpdateError::invalidManifest},
      {"version 1.2.3.4", [](UpdateManifest& m) { m.version = "1.2.3.4"; }, UpdateError::invalidManifest},
      {"version 1..2", [](UpdateManifest& m) { m.version = "1..2"; }, UpdateError::invalidManifest},
      {"version 1.2.", [](UpdateManifest& m) { m.version = "1.2."; }, UpdateError::invalidManifest},
      {"version 1.a", [](UpdateManifest& m) { m.version = "1.a"; }, UpdateError::invalidManifest},
      {"version with a 7-digit piece", [](UpdateManifest& m) { m.version = "1234567.1"; }, UpdateError::invalidManifest},
      {"version with a line feed", [](UpdateManifest& m) { m.version = "1.2\n3"; }, UpdateError::invalidManifest},
      {"minimumOS 14", [](UpdateManifest& m) { m.minimumOS = "14"; }, UpdateError::invalidManifest},
      {"minimumOS with a sign", [](UpdateManifest& m) { m.minimumOS = "+14.0"; }, UpdateError::invalidManifest},
      {"sha256 upper case", [](UpdateManifest& m) { m.sha256 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"; },
       UpdateError::invalidManifest},
      {"sha256 of 63", [](UpdateManifest& m) { m.sha256.pop_back(); }, UpdateError::invalidManifest},
      {"sha256 of 65", [](UpdateManifest& m) { m.sha256 += "0"; }, UpdateError::invalidManifest},
      {"sha256 not hex", [](UpdateManifest& m) { m.sha256[5] = 'g'; }, UpdateError::invalidManifest},
      {"archive .tar", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/Pelmora.tar"; }, UpdateError::invalidManifest},
      {"archive without extension", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/Pelmora"; },
       UpdateError::invalidManifest},
      {"zip only in the query", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/get?f=a.zip"; },
       UpdateError::invalidManifest},
      {"archive over http", [](UpdateManifest& m) { m.archiveURL = "http://u.example.com/Pelmora.zip"; }, UpdateError::invalidFeed},
      {"archive with a user", [](UpdateManifest& m) { m.archiveURL = "https://me@u.example.com/Pelmora.zip"; },
       UpdateError::invalidFeed},
      {"archive with user and password", [](UpdateManifest& m) { m.archiveURL = "https://me:pw@u.example.com/Pelmora.zip"; },
       UpdateError::invalidFeed},
      {"archive with a fragment", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/Pelmora.zip#x"; },
       UpdateError::invalidFeed},
      {"archive without host", [](UpdateManifest& m) { m.archiveURL = "https:///Pelmora.zip"; }, UpdateError::invalidFeed},
      {"archive URL over 2,048 bytes", [&](UpdateManifest& m) { m.archiveURL = longURL + "?"; }, UpdateError::invalidFeed},
      {"archive URL with a space", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/Pel mora.zip"; },
       UpdateError::invalidFeed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = manifest();
    c.change(m);
    // Signed over exactly these fields, so only the field rule can refuse it.
    m.signature = rawSignature(m);
    // signedBytes and verify must refuse with the same case, since verify builds the signed text
    // through the same rules.
    expectCase([&] { m.signedBytes(); }, c.expected);
    expectCase([&] { m.verify(publicKey, 1, kSystem); }, c.expected);
  }

  // Edge values on the accepted side: the top build, leading zeros, a three-piece minimumOS, a
  // capitalised extension and scheme, a query after the path, a port, and the exact length limit.
  const std::vector<std::pair<const char*, std::function<void(UpdateManifest&)>>> accepted{
      {"build 2147483647", [](UpdateManifest& m) { m.build = 2147483647; }},
      {"leading zeros", [](UpdateManifest& m) { m.version = "007.1"; }},
      {"three-piece minimumOS", [](UpdateManifest& m) { m.minimumOS = "13.0.0"; }},
      {".ZIP in capitals", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/Pelmora.ZIP"; }},
      {"query after the .zip", [](UpdateManifest& m) { m.archiveURL = "https://u.example.com/Pelmora.zip?token=1"; }},
      {"port", [](UpdateManifest& m) { m.archiveURL = "HTTPS://u.example.com:8443/a/Pelmora.zip"; }},
      {"URL of exactly 2,048 bytes", [&](UpdateManifest& m) { m.archiveURL = longURL; }},
  };
  for (const auto& [name, change] : accepted) {
    SCOPED_TRACE(name);
    auto m = manifest();
    change(m);
    m = signedManifest(m);
    // On success verify hands back the archive URL unchanged, so capitals and the port survive.
    EXPECT_EQ(m.verify(publicKey, 1, kSystem), m.archiveURL);
  }
}

// Schema is not in the signed text, and "garbage" would give invalidSignature, so invalidManifest
// proves schema is checked first.
TEST_F(UpdateManifestTest, SchemaIsCheckedBeforeTheSignature) {
  auto m = manifest();
  m.schema = 2;
  m.signature = "garbage";
  expectCase([&] { m.verify(publicKey, 1, kSystem); }, UpdateError::invalidManifest);
}

TEST_F(UpdateManifestTest, ComparesTheMinimumSystemNumerically) {
  struct Case {
    const char* minimumOS;
    UpdateManifest::SystemVersion system;
    bool supported;
  };
  // "13.5" against 13.10.0 passes because pieces compare as numbers (10 > 5). A missing third
  // piece counts as 0, so "14.0.1" needs more than 14.0.0, and "011.0" reads as 11.
  const std::vector<Case> cases{
      {"14.0", {13, 6, 1}, false}, {"14.0", {14, 0, 0}, true},  {"13.5", {13, 10, 0}, true},
      {"14.0.1", {14, 0, 0}, false}, {"12.0", {12, 0, 0}, true}, {"12.1", {12, 0, 0}, false},
      {"011.0", {12, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimumOS);
    auto m = manifest();
    m.minimumOS = c.minimumOS;
    m = signedManifest(m);
    if (c.supported) {
      EXPECT_TRUE(m.verify(publicKey, 1, c.system).has_value());
    } else {
      expectCase([&] { m.verify(publicKey, 1, c.system); }, UpdateError::unsupportedSystem);
      // With build 42 not newer, nullopt comes back even for an unsupported system, so the build
      // check runs before the system check.
      EXPECT_EQ(m.verify(publicKey, 42, c.system), std::nullopt) << "a build that is not newer is no update at all";
    }
  }
}

TEST(UpdateManifestSystem, ReadsVersionIdFromOsRelease) {
  TemporaryDirectory dir;
  struct Case {
    const char* text;
    std::optional<UpdateManifest::SystemVersion> expected;
  };
  // VERSION_ID may be double-quoted, single-quoted or bare. "22.04" gives 22.4.0 and "12" gives
  // 12.0.0. A file without VERSION_ID gives nullopt.
  const std::vector<Case> cases{
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       UpdateManifest::SystemVersion{12, 0, 0}},
      {"NAME=Ubuntu\nVERSION_ID=22.04\n", UpdateManifest::SystemVersion{22, 4, 0}},
      {"VERSION_ID='3.19.1'\n", UpdateManifest::SystemVersion{3, 19, 1}},
      {"NAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=trixie\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same path is rewritten for each case, so each read sees only that case's text.
    const auto file = dir.path() / "os-release";
    pelmora::testing::writeTextFile(file, c.text);
    EXPECT_EQ(UpdateManifest::runningSystemVersion(file), c.expected);
  }
  // A missing file gives nullopt rather than an error.
  EXPECT_EQ(UpdateManifest::runningSystemVersion(dir.path() / "missing"), std::nullopt);
}

TEST_F(UpdateManifestTest, MinimumSystemAgainstTheRunningSystem) {
  TemporaryDirectory dir;
  const auto file = dir.path() / "os-release";
  // VERSION_ID "12" reads as 12.0.0, so a 13.0 minimum is refused and a 12.0 minimum is met
  // exactly.
  pelmora::testing::writeTextFile(file, "ID=debian\nVERSION_ID=\"12\"\n");
  const auto system = UpdateManifest::runningSystemVersion(file);
  ASSERT_TRUE(system);

  auto needs13 = manifest();
  needs13.minimumOS = "13.0";
  needs13 = signedManifest(needs13);
  expectCase([&] { needs13.verify(publicKey, 1, *system); }, UpdateError::unsupportedSystem);
  auto needs12 = manifest();
  needs12.minimumOS = "12.0";
  needs12 = signedManifest(needs12);
  EXPECT_TRUE(needs12.verify(publicKey, 1, *system));
}

TEST(UpdateManifestJSON, DecodesOnlyTheJSONTypes) {
  // The unknown "extra" key is ignored, and "x" is kept as sha256 because decoding checks only the
  // JSON types.
  const auto full = nlohmann::json::parse(R"({"schema":1,"version":"2.0","build":7,"minimumOS":"12.0",
      "archiveURL":"https://u.example.com/a.zip","sha256":"x","signature":"s","extra":true})");
  const auto m = UpdateManifest::fromJSON(full);
  EXPECT_EQ(m.build, 7);
  EXPECT_EQ(m.sha256, "x") << "the field rules are not the decoder's";
  // Encoding and then decoding gives back an equal manifest, fields included.
  EXPECT_EQ(UpdateManifest::fromJSON(m.toJSON()), m);

  // All seven keys are required, schema and signature included; removing any one throws
  // DecodingError.
  for (const char* key : {"schema", "version", "build", "minimumOS", "archiveURL", "sha256", "signature"}) {
    SCOPED_TRACE(key);
    auto missing = full;
    missing.erase(key);
    EXPECT_THROW(UpdateManifest::fromJSON(missing), DecodingError);
  }
  auto wrongType = full;
  // A numeric string is not coerced into the integer build.
  wrongType["build"] = "7";
  EXPECT_THROW(UpdateManifest::fromJSON(wrongType), DecodingError);
}

TEST(UpdateManifestURL, AcceptsOnlySafeHTTPSAddresses) {
  // Accepted addresses come back unchanged, with the scheme case, port and query kept.
  EXPECT_EQ(UpdateManifest::httpsURL("https://updates.example.com/feed.json"), "https://updates.example.com/feed.json");
  EXPECT_EQ(UpdateManifest::httpsURL("HTTPS://updates.example.com:444/f?x=1"), "HTTPS://updates.example.com:444/f?x=1");
  // Refused: plain http, an empty or filled user part, even an empty fragment, no host, no scheme,
  // a trailing line feed, another scheme, and the empty string.
  for (const char* text : {"http://updates.example.com/feed.json", "https://@updates.example.com/feed.json",
                           "https://a:b@updates.example.com/", "https://updates.example.com/#", "https://",
                           "updates.example.com/feed.json", "https://updates.example.com/\n", "ftp://x.example.com/",
                           ""}) {
    SCOPED_TRACE(text);
    expectCase([&] { UpdateManifest::httpsURL(text); }, UpdateError::invalidFeed);
  }
}

// Each case carries a fixed user-facing Dutch text; the comparison is exact, so any change to the
// wording must be made here too.
TEST(UpdateError, HasTheUserTexts) {
  EXPECT_STREQ(UpdateError(UpdateError::invalidFeed).what(), "Gebruik een HTTPS-adres voor de updatebron.");
  EXPECT_STREQ(UpdateError(UpdateError::invalidManifest).what(), "De updategegevens zijn ongeldig.");
  EXPECT_STREQ(UpdateError(UpdateError::invalidSignature).what(), "De update is niet door Pelmora ondertekend.");
  EXPECT_STREQ(UpdateError(UpdateError::unsupportedSystem).what(), "Deze update vereist een nieuwere macOS-versie.");
  EXPECT_STREQ(UpdateError(UpdateError::downloadFailed).what(), "De update kon niet veilig worden gedownload.");
  EXPECT_STREQ(UpdateError(UpdateError::checksumMismatch).what(),
               "De gedownloade update komt niet overeen met de ondertekende versie.");
}
