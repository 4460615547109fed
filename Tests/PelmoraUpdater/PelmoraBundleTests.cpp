/*
 * Tests the built application bundle's Info values and layout, and the external signing tool
 * together with UpdateInstallation::validate. signTool forks and execs the tool and captures only
 * its standard output through a pipe. copyOfBuilt gives each test its own copies of the built
 * bundle, under the fixture's temporary directory, with a chosen CFBundleVersion and no
 * _CodeSignature folder. Keys are generated in the test process and handed to the tool as Base64
 * files. The tests show that the tool prints the Base64 public key on sign and verify, exits 1 on
 * a bad key or an unsigned bundle, and exits 2 on an incomplete command line.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Update/BundleInfo.h"
#include "VostrandCore/Update/BundleSignature.h"
#include "VostrandCore/Update/UpdateInstallation.h"

using namespace vostrand;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// status stays -1 when the pipe cannot be made or the child did not exit normally; output holds
// only what the tool wrote to standard output.
struct ToolResult {
  int status = -1;
  std::string output;
};

// Runs pelmora-bundle-sign, the program the bundle target signs with.
ToolResult signTool(const std::vector<std::string>& arguments) {
  // The pipe carries the child's standard output; if it cannot be made, the default result with
  // status -1 and empty output is returned.
  int out[2];
  if (::pipe(out) != 0) return {};
  std::vector<char*> argv{const_cast<char*>(PELMORA_BUNDLE_SIGN_TOOL)};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  // The child keeps only the duplicated write end as its stdout; if exec fails it exits with 127.
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent closed its write end just above, so read returns 0 once the child's copy closes at
  // exit; with that end left open the loop would block forever.
  ToolResult result;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // The child is reaped only after all output is drained, so a tool that fills the pipe cannot
  // stall waiting for a reader.
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The raw key is written as one Base64 line with mode 0600, and the path is returned so a call can
// be used inline.
fs::path writeKeyFile(const fs::path& path, const Ed25519PrivateKey& key) {
  writeTextFile(path, Base64::encode(key.raw()) + "\n");
  fs::permissions(path, fs::perms(0600));
  return path;
}

class PelmoraBundleTest : public ::testing::Test {
 protected:
  fs::path built = PELMORA_BUILT_BUNDLE;
  TemporaryDirectory dir;

  // A copy of the built bundle. Until the application program exists the
  // bundle has no Contents/MacOS/Pelmora; a stand-in takes its place then.
  // The programs are only read (hashed) here, and a sanitizer build makes them
  // hundreds of megabytes each, so they are hard-linked where the file system
  // allows it rather than copied four times into the temporary directory.
  fs::path copyOfBuilt(const std::string& name, const std::string& build) {
    const fs::path copy = dir.path() / name;
    fs::create_directories(copy / "Contents");
    for (const auto& entry : fs::directory_iterator(built / "Contents")) {
      const fs::path target = copy / "Contents" / entry.path().filename();
      // Everything in Contents except MacOS is copied recursively, with symlinks kept as links.
      if (entry.path().filename() != "MacOS") {
        fs::copy(entry.path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        continue;
      }
      fs::create_directory(target);
      for (const auto& program : fs::directory_iterator(entry.path())) {
        std::error_code linkError;
        // A hard link fails across file systems, for example; the error is caught through
        // linkError and the program is copied instead.
        fs::create_hard_link(program.path(), target / program.path().filename(), linkError);
        if (linkError) fs::copy(program.path(), target / program.path().filename(), fs::copy_options::copy_symlinks);
      }
    }
    // Removing _CodeSignature leaves the copy unsigned whatever the built bundle carried, which is
    // why unsigned.app fails verify.
    fs::remove_all(copy / "Contents/_CodeSignature");
    const fs::path program = copy / "Contents/MacOS/Pelmora";
    if (!fs::exists(program)) {
      writeTextFile(program, "#!/bin/sh\nexit 0\n");
      fs::permissions(program, fs::perms(0755));
    }
    // validate compares this build number with the one it expects, so each copy gets the build its
    // role needs.
    setInfoValue(copy, "CFBundleVersion", build);
    return copy;
  }
};

}  // namespace

TEST_F(PelmoraBundleTest, BuiltBundleHasItsLayout) {
  ASSERT_TRUE(fs::is_directory(built)) << built;
  const auto info = BundleInfo::load(built);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->string("CFBundleIdentifier"), "org.pelmora.Pelmora");
  EXPECT_EQ(info->string("CFBundleExecutable"), "Pelmora");
  EXPECT_EQ(info->string("CFBundleShortVersionString"), PELMORA_VERSION);
  EXPECT_EQ(info->string("CFBundleVersion"), PELMORA_BUILD_NUMBER);
  EXPECT_TRUE(fs::is_directory(built / "Contents/Resources"));
  EXPECT_EQ(::access((built / "Contents/MacOS/pelmora-updater").c_str(), X_OK), 0);
}

TEST_F(PelmoraBundleTest, NextBuildSignedWithTheSameKeyValidates) {
  const auto key = Ed25519PrivateKey::generate();
  const auto other = Ed25519PrivateKey::generate();
  const fs::path keyFile = writeKeyFile(dir.path() / "signing.key", key);
  const fs::path otherKeyFile = writeKeyFile(dir.path() / "other.key", other);
  // The tool's expected output after both sign and verify: the Base64 public key followed by a
  // newline.
  const std::string publicKey = Base64::encode(key.publicKey().raw()) + "\n";

  // PELMORA_BUILD_NUMBER is a decimal string; for "41", next is "42".
  const std::int64_t installedBuild = std::stoll(PELMORA_BUILD_NUMBER);
  const std::string next = std::to_string(installedBuild + 1);
  const fs::path installed = copyOfBuilt("Pelmora.app", PELMORA_BUILD_NUMBER);
  const auto signing = signTool({"sign", installed.string(), keyFile.string()});
  ASSERT_EQ(signing.status, 0);
  EXPECT_EQ(signing.output, publicKey);
  EXPECT_EQ(signTool({"verify", installed.string()}).output, publicKey);

  const fs::path candidate = copyOfBuilt("next.app", next);
  ASSERT_EQ(signTool({"sign", candidate.string(), keyFile.string()}).status, 0);
  EXPECT_NO_THROW(UpdateInstallation::validate(candidate, installed, installedBuild + 1));

  const fs::path unsigned_ = copyOfBuilt("unsigned.app", next);
  EXPECT_EQ(signTool({"verify", unsigned_.string()}).status, 1);
  const fs::path otherSigner = copyOfBuilt("other.app", next);
  ASSERT_EQ(signTool({"sign", otherSigner.string(), otherKeyFile.string()}).status, 0);
  // Both bundles must be refused with signatureMismatch; a return from validate adds a failure,
  // and any other exception type escapes and fails the test.
  for (const auto& refused : {unsigned_, otherSigner}) {
    SCOPED_TRACE(refused);
    try {
      UpdateInstallation::validate(refused, installed, installedBuild + 1);
      ADD_FAILURE() << "no error";
    } catch (const UpdateInstallationError& error) {
      EXPECT_EQ(error.kind(), UpdateInstallationError::signatureMismatch);
    }
  }
}

TEST_F(PelmoraBundleTest, SigningToolRefusesBadKeysAndCommandLines) {
  const fs::path bundle = copyOfBuilt("Pelmora.app", "1");
  writeTextFile(dir.path() / "short.key", Base64::encode(Bytes(31, 7)));
  writeTextFile(dir.path() / "text.key", "not a key");
  for (const char* name : {"short.key", "text.key", "missing.key"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(signTool({"sign", bundle.string(), (dir.path() / name).string()}).status, 1);
  }
  // After three refused signs nothing has been written where the signature would go.
  EXPECT_FALSE(fs::exists(bundle / BundleSignature::resourcesPath));
  // A missing command, or a sign without a key file, exits with 2, unlike a bad key's 1.
  EXPECT_EQ(signTool({}).status, 2);
  EXPECT_EQ(signTool({"sign", bundle.string()}).status, 2);
}
