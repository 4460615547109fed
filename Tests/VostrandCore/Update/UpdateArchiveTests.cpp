/*
 * Tests UpdateArchive. sha256() hashes a file in blocks of hashBlockSize and returns lowercase
 * hex. unpack() extracts a zip holding one Pelmora.app into a staging directory. Archives come
 * from writeZip, built from entry lists or from a real bundle tree. Unpacking must reproduce a
 * signed bundle exactly, refuse with invalidBundle any entry or link that would reach outside the
 * bundle, write nothing outside staging, and reject input that is not a whole zip.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Support/TemporaryDirectory.h"
#include "Support/TestArchive.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/UpdateArchive.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

using namespace vostrand;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits per byte, high nibble first, so 0xA5 gives "a5", to compare with the
// text sha256() returns.
std::string hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

// Entry builders with fixed modes: 0755 for directories, 0644 for files and 0777 for links, whose
// content is the link target.
ArchiveEntry directory(std::string name) { return {std::move(name), ArchiveEntry::directory, "", 0755}; }
ArchiveEntry file(std::string name, std::string content = "x") {
  return {std::move(name), ArchiveEntry::file, std::move(content), 0644};
}
ArchiveEntry symlinkEntry(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::symlink, std::move(target), 0777};
}

class UpdateArchiveTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  // The staging directory sits two levels down, so that an escape by one or
  // two levels still lands inside the test's own directory.
  fs::path outside = dir.path() / "parent";
  fs::path staging = outside / "staging";
  fs::path archive = dir.path() / "update.zip";

  void SetUp() override { fs::create_directories(staging); }

  // Everything at and below the test directory, apart from the staging directory.
  std::vector<std::string> entriesOutsideStaging() const {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path relative = it->path().lexically_relative(dir.path());
      // The staging directory is skipped without descending into it, and parent and update.zip are
      // expected to exist, so only names outside these are collected.
      if (relative == "parent" || relative == "update.zip") continue;
      if (relative == "parent/staging") {
        it.disable_recursion_pending();
        continue;
      }
      names.push_back(relative.string());
    }
    return names;
  }
};

}  // namespace

TEST_F(UpdateArchiveTest, HashesFilesOfAnySizeInBlocks) {
  // Sizes straddle the block boundary: empty, short, one byte short, exactly one block, and two
  // blocks plus 17.
  const std::vector<std::size_t> sizes{0, 3, UpdateArchive::hashBlockSize - 1, UpdateArchive::hashBlockSize,
                                       UpdateArchive::hashBlockSize * 2 + 17};
  for (const auto size : sizes) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // Bytes depend on both index and size, so each file has distinct content.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) & 0xFF);
    writeTextFile(dir.path() / "data", content);
    const Bytes bytes(content.begin(), content.end());
    EXPECT_EQ(UpdateArchive::sha256(dir.path() / "data"), hex(Crypto::sha256(bytes)));
  }
  writeTextFile(dir.path() / "abc", "abc");
  EXPECT_EQ(UpdateArchive::sha256(dir.path() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A missing file surfaces as std::system_error, not as an update error.
  EXPECT_THROW(UpdateArchive::sha256(dir.path() / "missing"), std::system_error);
}

TEST_F(UpdateArchiveTest, UnpacksASignedBundleExactly) {
  const auto key = Ed25519PrivateKey::generate();
  const fs::path bundle = dir.path() / "source" / "Pelmora.app";
  makeTestBundle(bundle, {6, "new", dir.path() / "marker"}, &key);
  fs::create_directories(bundle / "Contents" / "Resources" / "Nested");
  // From Contents/Resources/Nested, ../../ leads to Contents, so this relative link stays inside
  // the bundle and must be kept.
  fs::create_symlink("../../MacOS/Pelmora", bundle / "Contents" / "Resources" / "Nested" / "up");
  fs::permissions(bundle / "Contents" / "Resources" / "agent_auth.md", fs::perms(0600));
  // Re-signing after these changes makes the listing cover them, so the unpacked copy verifies
  // only if modes and links come out identical.
  BundleSignature::sign(bundle, key);
  writeZip(archive, treeEntries(bundle, "Pelmora.app"));

  UpdateArchive::unpack(archive, staging);
  EXPECT_EQ(treeSnapshot(staging / "Pelmora.app"), treeSnapshot(bundle)) << "contents, modes and links";
  const auto signer = BundleSignature::verify(staging / "Pelmora.app");
  ASSERT_TRUE(signer);
  EXPECT_EQ(*signer, key.publicKey());
}

TEST_F(UpdateArchiveTest, RefusesEntriesThatLeaveTheBundle) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  const std::string absolute = (outside / "absolute").string();
  const std::vector<Case> cases{
      {"a name with ..", {directory("Pelmora.app"), file("Pelmora.app/../escaped")}},
      {"a name climbing out of the staging directory", {directory("Pelmora.app"), file("../escaped")}},
      {"a .. inside the bundle", {directory("Pelmora.app"), directory("Pelmora.app/Contents"),
                                  file("Pelmora.app/Contents/../x")}},
      {"an absolute name", {directory("Pelmora.app"), file(absolute)}},
      {"an entry beside the bundle", {directory("Pelmora.app"), file("pelmora-updater")}},
      {"another top directory", {directory("Other.app"), file("Other.app/x")}},
      {"the bundle as a file", {file("Pelmora.app")}},
      {"the bundle as a link", {symlinkEntry("Pelmora.app", "..")}},
      {"an absolute link", {directory("Pelmora.app"), symlinkEntry("Pelmora.app/passwd", "/etc/passwd")}},
      {"a link one level out", {directory("Pelmora.app"), symlinkEntry("Pelmora.app/out", "../escaped")}},
      {"a link out through a subfolder", {directory("Pelmora.app"), directory("Pelmora.app/Contents"),
                                          symlinkEntry("Pelmora.app/Contents/out", "../../escaped")}},
      // Each link's text stays inside; following the first makes the second's
      // ".." leave the bundle.
      {"a link out through another link", {directory("Pelmora.app"), symlinkEntry("Pelmora.app/here", "."),
                                           symlinkEntry("Pelmora.app/out", "here/../escaped")}},
      {"a file written through a link", {directory("Pelmora.app"), directory("Pelmora.app/Contents"),
                                         symlinkEntry("Pelmora.app/inner", "Contents"), file("Pelmora.app/inner/x")}},
  };
  // Staging is emptied before each case so that leftovers from one case cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(staging);
    fs::create_directories(staging);
    writeZip(archive, c.entries);
    try {
      // Any exception other than UpdateInstallationError escapes the loop and fails the test.
      UpdateArchive::unpack(archive, staging);
      ADD_FAILURE() << "unpacked";
    } catch (const UpdateInstallationError& error) {
      EXPECT_EQ(error.kind(), UpdateInstallationError::invalidBundle);
    }
    // Checked after every case, including those that threw partway through extraction.
    EXPECT_EQ(entriesOutsideStaging(), std::vector<std::string>{}) << "nothing written outside";
  }
}

TEST_F(UpdateArchiveTest, RefusesWhatIsNoZipArchive) {
  // Empty input, plain text and 200 zero bytes all lack zip structure.
  for (const std::string& content : {std::string(), std::string("not a zip at all"), std::string(200, '\0')}) {
    writeTextFile(archive, content);
    EXPECT_THROW(UpdateArchive::unpack(archive, staging), UpdateInstallationError);
  }
  // A valid archive cut short.
  writeZip(archive, treeEntries([&] {
             const fs::path bundle = dir.path() / "cut" / "Pelmora.app";
             makeTestBundle(bundle, {6, "new", dir.path() / "marker"});
             // The large file makes the archive big, so halving it cuts through stored entries as
             // well as the records at its end.
             writeTextFile(bundle / "Contents" / "Resources" / "big", std::string(100000, 'z'));
             return bundle;
           }(), "Pelmora.app"));
  fs::resize_file(archive, fs::file_size(archive) / 2);
  fs::remove_all(staging);
  fs::create_directories(staging);
  EXPECT_THROW(UpdateArchive::unpack(archive, staging), UpdateInstallationError);
  // A missing archive is an UpdateInstallationError too, unlike a missing file in sha256().
  EXPECT_THROW(UpdateArchive::unpack(dir.path() / "missing.zip", staging), UpdateInstallationError);
}
