/*
 * Exercises the bundle signer and verifier. sign() writes a listing of every entry below the
 * bundle to resourcesPath, followed by an Ed25519 signature over it. verify() rebuilds the listing
 * from disk and returns the signer's public key, or nullopt when anything differs. Each test
 * starts from a fresh signed bundle; the tests pin the exact listing, alter the tree or the
 * listing in many ways, and check that escaped names cannot forge lines.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Update/BundleSignature.h"

using namespace vostrand;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory holding Pelmora.app, built and signed in SetUp with a
// newly generated key.
class BundleSignatureTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  fs::path bundle = dir.path() / "Pelmora.app";
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();

  void SetUp() override { makeTestBundle(bundle, {3, "app", dir.path() / "marker"}, &key); }
};

}  // namespace

TEST_F(BundleSignatureTest, VerifiesWithTheSignersKey) {
  const auto signer = BundleSignature::verify(bundle);
  ASSERT_TRUE(signer);
  EXPECT_EQ(*signer, key.publicKey());

  const auto other = Ed25519PrivateKey::generate();
  // Signing an already signed bundle must overwrite the old listing, so verify reports only the
  // new key.
  BundleSignature::sign(bundle, other);
  EXPECT_EQ(BundleSignature::verify(bundle), other.publicKey()) << "signing again replaces the signature";
}

// The listing is a header, then a signer line with the Base64 public key, then one line per entry
// in path order. Directories and files carry their octal mode, files also their SHA-256 in hex,
// and links their target. The _CodeSignature directory is listed, but the signature file inside it
// is not.
TEST_F(BundleSignatureTest, WritesTheDocumentedListing) {
  const std::string text = readTextFile(bundle / BundleSignature::resourcesPath);
  const std::string program = readTextFile(bundle / "Contents/MacOS/Pelmora");
  const std::string expected =
      "pelmora-bundle-signature-v1\n"
      "signer " + Base64::encode(key.publicKey().raw()) + "\n"
      "directory 0755 Contents\n"
      "file 0644 " + hexString(Crypto::sha256(byteView(readTextFile(bundle / "Contents/Info.plist")))) +
      " Contents/Info.plist\n"
      "directory 0755 Contents/MacOS\n"
      "file 0755 " + hexString(Crypto::sha256(byteView(program))) + " Contents/MacOS/Pelmora\n"
      "file 0755 " + hexString(Crypto::sha256(byteView(readTextFile(bundle / "Contents/MacOS/pelmora-updater")))) +
      " Contents/MacOS/pelmora-updater\n"
      "symlink Contents/Program MacOS/Pelmora\n"
      "directory 0755 Contents/Resources\n"
      "file 0644 " + hexString(Crypto::sha256(byteView(readTextFile(bundle / "Contents/Resources/agent_auth.md")))) +
      " Contents/Resources/agent_auth.md\n"
      "directory 0755 Contents/_CodeSignature\n";
  ASSERT_EQ(text.substr(0, expected.size()), expected);
  const std::string signatureLine = text.substr(expected.size());
  // The rest must be exactly 99 bytes. That is 10 leading characters, then 88 Base64 characters
  // (the length for a 64-byte Ed25519 signature), then one final byte. The signature covers
  // exactly the expected text before it.
  ASSERT_EQ(signatureLine.size(), 99u);
  const auto signature = Base64::decode(signatureLine.substr(10, 88));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(key.publicKey().verify(*signature, byteView(expected)));
}

// Every change runs on a freshly rebuilt bundle that verifies first, so each change on its own
// must make verify return nullopt.
TEST_F(BundleSignatureTest, AnyChangeAfterSigningBreaksIt) {
  const fs::path contents = bundle / "Contents";
  const fs::path resources = bundle / BundleSignature::resourcesPath;
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"file content changed", [&] { writeTextFile(contents / "Resources/agent_auth.md", "# changed\n"); }},
      {"file added", [&] { writeTextFile(contents / "Resources/extra.txt", ""); }},
      {"hidden file added", [&] { writeTextFile(bundle / ".hidden", ""); }},
      {"file removed", [&] { fs::remove(contents / "Resources/agent_auth.md"); }},
      {"directory added", [&] { fs::create_directory(contents / "Plugins"); }},
      {"empty directory removed", [&] { fs::create_directory(contents / "Plugins"); BundleSignature::sign(bundle, key); fs::remove(contents / "Plugins"); }},
      {"file re-moded", [&] { fs::permissions(contents / "Info.plist", fs::perms(0664)); }},
      {"program made non-executable", [&] { fs::permissions(contents / "MacOS/Pelmora", fs::perms(0644)); }},
      {"set-user-id bit added", [&] { ::chmod((contents / "MacOS/Pelmora").c_str(), 04755); }},
      {"directory re-moded", [&] { fs::permissions(contents / "Resources", fs::perms(0700)); }},
      {"link retargeted", [&] { fs::remove(contents / "Program"); fs::create_symlink("MacOS/pelmora-updater", contents / "Program"); }},
      {"file replaced by a link to itself", [&] {
         fs::rename(contents / "Info.plist", dir.path() / "Info.plist");
         fs::create_symlink(dir.path() / "Info.plist", contents / "Info.plist");
       }},
      {"file renamed", [&] { fs::rename(contents / "Resources/agent_auth.md", contents / "Resources/agent_auth.MD"); }},
      {"pipe added", [&] { ::mkfifo((contents / "Resources/pipe").c_str(), 0644); }},
      {"signature file edited", [&] {
         std::string text = readTextFile(resources);
         // Two characters before the path is the last hex digit of that file's hash; flipping its
         // low bit turns it into a different character.
         text[text.find("Contents/Info.plist") - 2] ^= 1;
         writeTextFile(resources, text);
       }},
      {"signer key swapped", [&] {
         std::string text = readTextFile(resources);
         const auto other = Ed25519PrivateKey::generate();
         // 44 is the length of a 32-byte key in Base64, so the old signer text is overwritten in
         // place.
         text.replace(text.find("signer ") + 7, 44, Base64::encode(other.publicKey().raw()));
         writeTextFile(resources, text);
       }},
      {"bytes appended to the signature file", [&] { writeTextFile(resources, readTextFile(resources) + "\n"); }},
      {"signature file removed", [&] { fs::remove(resources); }},
      {"signature file replaced by a link", [&] {
         fs::rename(resources, dir.path() / "CodeResources");
         fs::create_symlink(dir.path() / "CodeResources", resources);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TemporaryDirectory scratch;
    // Some changes alter or remove files, so the bundle is rebuilt from scratch for each one.
    fs::remove_all(bundle);
    makeTestBundle(bundle, {3, "app", dir.path() / "marker"}, &key);
    ASSERT_TRUE(BundleSignature::verify(bundle));
    change();
    EXPECT_EQ(BundleSignature::verify(bundle), std::nullopt);
    // The link cases moved Info.plist and CodeResources out into the test directory; removing them
    // keeps the next round's link targets free.
    fs::remove(dir.path() / "Info.plist");
    fs::remove(dir.path() / "CodeResources");
  }
}

// A FIFO is neither a file, a directory nor a link, so signing must throw. The bundle then no
// longer verifies under its earlier signature either.
TEST_F(BundleSignatureTest, RefusesToSignEntriesOfOtherKinds) {
  ASSERT_EQ(::mkfifo((bundle / "Contents/fifo").c_str(), 0644), 0);
  EXPECT_THROW(BundleSignature::sign(bundle, key), BundleSignature::SigningError);
  EXPECT_EQ(BundleSignature::verify(bundle), std::nullopt);
}

TEST_F(BundleSignatureTest, NamesCannotBreakOrForgeLines) {
  // A name with a line end and one spelled like its escaped form must stay distinct.
  writeTextFile(bundle / "Contents/Resources/a b", "1");
  // Unescaped, this newline would end the entry line and start one that reads like a separate file
  // entry.
  writeTextFile(bundle / "Contents/Resources/line\nfile 0644 x y", "2");
  writeTextFile(bundle / "Contents/Resources/caf\xC3\xA9%", "3");
  BundleSignature::sign(bundle, key);
  EXPECT_EQ(BundleSignature::verify(bundle), key.publicKey());
  const std::string text = readTextFile(bundle / BundleSignature::resourcesPath);
  // Space, newline and a literal percent sign are written as %XX, and each byte of the two-byte
  // UTF-8 character is escaped on its own.
  EXPECT_NE(text.find(" Contents/Resources/a%20b\n"), std::string::npos);
  EXPECT_NE(text.find(" Contents/Resources/line%0Afile%200644%20x%20y\n"), std::string::npos);
  EXPECT_NE(text.find(" Contents/Resources/caf%C3%A9%25\n"), std::string::npos);

  // A file literally named a%20b is listed as a%2520b, so renaming to the escaped spelling must
  // not verify.
  fs::rename(bundle / "Contents/Resources/a b", bundle / "Contents/Resources/a%20b");
  EXPECT_EQ(BundleSignature::verify(bundle), std::nullopt);
}

// Neither a bundle built without a key nor a path that does not exist has a signer; both give
// nullopt rather than throwing.
TEST(BundleSignature, UnsignedOrMissingBundlesHaveNoSigner) {
  TemporaryDirectory dir;
  makeTestBundle(dir.path() / "Pelmora.app", {1, "app", dir.path() / "marker"});
  EXPECT_EQ(BundleSignature::verify(dir.path() / "Pelmora.app"), std::nullopt);
  EXPECT_EQ(BundleSignature::verify(dir.path() / "missing.app"), std::nullopt);
}
