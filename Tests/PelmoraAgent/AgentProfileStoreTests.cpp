// The profile store: locations, created modes, and every refusal of an unsafe
// or malformed directory, identity file or server pin file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "PelmoraAgent/AgentClient.h"
#include "PelmoraAgent/AgentTestSupport.h"
#include "Support/OtherUser.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// Removes any old entry first so that O_EXCL creates a fresh inode. The fchmod afterwards sets the
// exact mode, because the process umask may have cleared bits from the mode given to open. A
// failing ASSERT returns only from this helper, not from the calling test.
void writeFile(const fs::path& path, std::string_view contents, mode_t mode = 0600) {
  fs::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// Reads the whole file as bytes. A missing or unreadable file yields an empty string, not an
// error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so that a symbolic link reports its own mode, not its target's. The 07777 mask drops
// the file-type bits and keeps permissions plus the setuid, setgid and sticky bits. When lstat
// fails, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Builds an identity document with a fixed agent ID and a random key of keyLength bytes in Base64.
// The extra text is spliced in just before the closing brace, so it must begin with a comma.
std::string identityJSON(std::size_t keyLength, const std::string& extra = "") {
  const vostrand::Bytes key = vostrand::Crypto::randomBytes(keyLength);
  return "{\"agentID\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"privateKey\":\"" + vostrand::Base64::encode(key) +
         "\"" + extra + "}";
}

// What an operation throws: the ClientError case, or the text of anything else.
struct Failure {
  // Empty both when nothing was thrown and when a non-ClientError escaped; only text tells these
  // two apart.
  std::optional<ClientError::Case> kind;
  std::string text;
};

// ClientError is caught ahead of std::exception so that its case is kept. When the operation
// returns normally, text is the sentinel "no failure", which the tables compare against.
Failure failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ClientError& error) {
    return {error.kind(), error.what()};
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
  return {std::nullopt, "no failure"};
}

// Each test points PELMORA_AGENT_DIRECTORY at store inside a fresh temporary directory. The
// directory itself appears only through makeRoot or through a client operation that creates it.
// pinA and pinB are the raw public keys of two separately generated key pairs.
class ProfileStore : public ::testing::Test {
 protected:
  TemporaryDirectory temporary;
  fs::path root = temporary.path() / "store";
  ScopedEnvironment directory{"PELMORA_AGENT_DIRECTORY", root.string()};
  fs::path identityFile = root / "identity.json";
  fs::path pinFile = root / "server-pin.bin";
  vostrand::Bytes pinA = vostrand::Ed25519PrivateKey::generate().publicKey().raw();
  vostrand::Bytes pinB = vostrand::Ed25519PrivateKey::generate().publicKey().raw();

  // The chmod comes after creation because create_directories applies the umask. Passing 0750 or
  // 0755 gives the group- or world-readable roots that some tests need.
  void makeRoot(mode_t mode = 0700) {
    fs::create_directories(root);
    ::chmod(root.c_str(), mode);
  }
};

// The rows show the precedence. PELMORA_AGENT_DIRECTORY wins even when it is relative. Next comes
// XDG_DATA_HOME with PelmoraAgent appended, but only when it is absolute and non-empty. Last comes
// HOME/.local/share/PelmoraAgent. A named profile adds profiles/<name> under whichever root won.
TEST(ProfileLocations, RootFromEnvironment) {
  struct Row {
    std::optional<std::string> directory, dataHome, home;
    Profile profile;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"/srv/agent", "/data", "/home/u", std::nullopt, "/srv/agent/identity.json"},
      {"/srv/agent", std::nullopt, "/home/u", "deadbeef", "/srv/agent/profiles/deadbeef/identity.json"},
      {"relative/dir", std::nullopt, "/home/u", std::nullopt, "relative/dir/identity.json"},
      {std::nullopt, "/data", "/home/u", std::nullopt, "/data/PelmoraAgent/identity.json"},
      {std::nullopt, "/data", "/home/u", "p1", "/data/PelmoraAgent/profiles/p1/identity.json"},
      {std::nullopt, std::nullopt, "/home/u", std::nullopt, "/home/u/.local/share/PelmoraAgent/identity.json"},
      {std::nullopt, "", "/home/u", std::nullopt, "/home/u/.local/share/PelmoraAgent/identity.json"},
      {std::nullopt, "not/absolute", "/home/u", std::nullopt, "/home/u/.local/share/PelmoraAgent/identity.json"},
  };
  // Each iteration declares all three variables afresh, nullopt entries included, so a row's
  // expectation depends only on its own columns.
  for (const Row& row : rows) {
    ScopedEnvironment directory{"PELMORA_AGENT_DIRECTORY", row.directory};
    ScopedEnvironment data{"XDG_DATA_HOME", row.dataHome};
    ScopedEnvironment home{"HOME", row.home};
    EXPECT_EQ(AgentClient::identityURL(row.profile).string(), row.expected);
  }
}

// Creating a named profile also creates the missing root and profiles directories. The profile
// directory comes out 0700 and the identity file 0600.
TEST_F(ProfileStore, CreatesOwnerOnlyProfileAndIdentity) {
  const Identity created = AgentClient::createIdentity("deadbeef");
  const fs::path profile = root / "profiles" / "deadbeef";
  EXPECT_EQ(modeOf(profile), 0700u);
  EXPECT_EQ(modeOf(profile / "identity.json"), 0600u);
  EXPECT_TRUE(fs::is_directory(root / "profiles"));

  // The stored document holds exactly agentID and privateKey, and both must match the returned
  // Identity and a later load of the same profile.
  const auto stored = nlohmann::json::parse(readFile(profile / "identity.json"));
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["agentID"], created.agentID.uuidString());
  EXPECT_EQ(stored["privateKey"], vostrand::Base64::encode(created.privateKey));
  EXPECT_EQ(created.privateKey.size(), 32u);

  const Identity loaded = AgentClient::loadIdentity("deadbeef");
  EXPECT_EQ(loaded.agentID, created.agentID);
  EXPECT_EQ(loaded.privateKey, created.privateKey);
  // The default profile is a different one.
  EXPECT_EQ(failureOf([] { AgentClient::loadIdentity(std::nullopt); }).kind, ClientError::invalidIdentity);
}

// A regular file already at identity.json makes createIdentity fail with invalidIdentity and
// leaves its bytes untouched.
TEST_F(ProfileStore, CreateNeverOverwritesAnExistingName) {
  makeRoot();
  writeFile(identityFile, identityJSON(32));
  const std::string before = readFile(identityFile);
  EXPECT_EQ(failureOf([] { AgentClient::createIdentity(std::nullopt); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(readFile(identityFile), before);

  fs::remove(identityFile);
  // A dangling symlink at the name must also be refused, and its target must not come into
  // existence, so creation does not follow links.
  fs::create_symlink(temporary.path() / "elsewhere.json", identityFile);
  EXPECT_EQ(failureOf([] { AgentClient::createIdentity(std::nullopt); }).kind, ClientError::invalidIdentity);
  EXPECT_FALSE(fs::exists(temporary.path() / "elsewhere.json"));
}

// Each row rebuilds the root at 0700 and fills identity.json in one way. Accepted rows must load
// without any exception; refused rows must fail with invalidIdentity.
TEST_F(ProfileStore, IdentityFileTable) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool accepted;
  };
  // Only uid 0 can chown a file to another user, so the foreign-owner case runs only then. root_
  // is this flag, not the store path root.
  const bool root_ = ::getuid() == 0;
  const std::vector<Row> rows = {
      {"valid", [](const fs::path& p) { writeFile(p, identityJSON(32)); }, true},
      {"extra keys", [](const fs::path& p) { writeFile(p, identityJSON(32, ",\"note\":\"x\"")); }, true},
      {"exactly 4096 bytes",
       [](const fs::path& p) {
         // Pads with trailing spaces, which JSON permits, up to exactly 4096 bytes. Together with
         // the 4097-byte row, this puts the size limit at 4096 inclusive.
         std::string text = identityJSON(32);
         text += std::string(4096 - text.size(), ' ');
         writeFile(p, text);
       },
       true},
      {"empty", [](const fs::path& p) { writeFile(p, ""); }, false},
      {"4097 bytes",
       [](const fs::path& p) {
         std::string text = identityJSON(32);
         text += std::string(4097 - text.size(), ' ');
         writeFile(p, text);
       },
       false},
      {"mode 0640", [](const fs::path& p) { writeFile(p, identityJSON(32), 0640); }, false},
      {"mode 0604", [](const fs::path& p) { writeFile(p, identityJSON(32), 0604); }, false},
      {"two hard links",
       [](const fs::path& p) {
         // A second hard link gives the inode a link count of 2, which the loader refuses even
         // though content and mode are valid.
         writeFile(p, identityJSON(32));
         fs::create_hard_link(p, p.parent_path() / "second-name");
       },
       false},
      {"symbolic link",
       [](const fs::path& p) {
         // The link is relative, so it resolves to real.json in the same directory. That file is
         // valid, so only the link itself causes the refusal.
         writeFile(p.parent_path() / "real.json", identityJSON(32));
         fs::create_symlink("real.json", p);
       },
       false},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"missing", [](const fs::path&) {}, false},
      {"key of 31 bytes", [](const fs::path& p) { writeFile(p, identityJSON(31)); }, false},
      {"key of 33 bytes", [](const fs::path& p) { writeFile(p, identityJSON(33)); }, false},
  };
  for (const Row& row : rows) {
    // remove_all also clears the links and extra names a previous row left behind, such as
    // second-name.
    fs::remove_all(root);
    makeRoot();
    row.make(identityFile);
    const Failure failure = failureOf([] { AgentClient::loadIdentity(std::nullopt); });
    if (row.accepted) {
      EXPECT_EQ(failure.text, "no failure") << row.what;
    } else {
      EXPECT_EQ(failure.kind, ClientError::invalidIdentity) << row.what << ": " << failure.text;
    }
  }
  // Runs after the table because it needs a valid regular file whose owner differs from the
  // process.
  if (root_) {
    fs::remove_all(root);
    makeRoot();
    writeFile(identityFile, identityJSON(32));
    ASSERT_EQ(::chown(identityFile.c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(failureOf([] { AgentClient::loadIdentity(std::nullopt); }).kind, ClientError::invalidIdentity)
        << "foreign owner";
  }
}

// Parse and decode failures must surface as the decoder's own exception. They must not be wrapped
// as ClientError or reported with the invalidIdentity text. The rows cover non-JSON text, a JSON
// array, an unparseable agentID, non-Base64 key text and a missing key.
TEST_F(ProfileStore, MalformedIdentityReportsTheDecoderError) {
  makeRoot();
  for (const std::string& contents :
       {std::string("{not json"), std::string("[]"), std::string("{\"agentID\":\"x\",\"privateKey\":\"AAAA\"}"),
        std::string("{\"agentID\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"privateKey\":\"not base64\"}"),
        std::string("{\"agentID\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"}")}) {
    writeFile(identityFile, contents);
    const Failure failure = failureOf([] { AgentClient::loadIdentity(std::nullopt); });
    EXPECT_FALSE(failure.kind) << contents;
    EXPECT_NE(failure.text, "no failure") << contents;
    EXPECT_NE(failure.text, ClientError::description(ClientError::invalidIdentity)) << contents;
  }
}

// Reading never changes the directory mode: both loads refuse a 0750 root and leave it at 0750. A
// write tightens the root to 0700, after which the loads that were refused succeed.
TEST_F(ProfileStore, GroupReadableDirectoryIsRefusedForReadingAndRepairedForWriting) {
  makeRoot(0750);
  writeFile(identityFile, identityJSON(32));
  EXPECT_EQ(failureOf([] { AgentClient::loadIdentity(std::nullopt); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(failureOf([] { AgentClient::loadServerPin(std::nullopt); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(modeOf(root), 0750u);

  AgentClient::saveServerPin(pinA, std::nullopt, false);
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(AgentClient::loadServerPin(std::nullopt), pinA);
  EXPECT_NO_THROW(AgentClient::loadIdentity(std::nullopt));

  // A 0755 root is repaired by createIdentity as well. The identity file is removed first so that
  // creation is not refused for an existing name.
  fs::remove(identityFile);
  ::chmod(root.c_str(), 0755);
  EXPECT_NO_THROW(AgentClient::createIdentity(std::nullopt));
  EXPECT_EQ(modeOf(root), 0700u);
}

// The real directory is 0700 and holds a valid identity and pin, so the symlinked profiles/linked
// entry is the only possible reason for each refusal.
TEST_F(ProfileStore, ProfileDirectoryThatIsALinkIsRefusedEverywhere) {
  const fs::path real = temporary.path() / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  writeFile(real / "identity.json", identityJSON(32));
  writeFile(real / "server-pin.bin", vostrand::toString(pinA));
  fs::create_directories(root / "profiles");
  fs::create_directory_symlink(real, root / "profiles" / "linked");

  EXPECT_EQ(failureOf([] { AgentClient::loadIdentity("linked"); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(failureOf([] { AgentClient::loadServerPin("linked"); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(failureOf([&] { AgentClient::saveServerPin(pinB, "linked", true); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(failureOf([] { AgentClient::createIdentity("linked"); }).kind, ClientError::invalidIdentity);
  // saveServerPin with replace set must not have written through the link.
  EXPECT_EQ(readFile(real / "server-pin.bin"), vostrand::toString(pinA));
}

// Only the root directory's owner changes; the files inside stay owned by the test process.
TEST_F(ProfileStore, ForeignProfileDirectoryIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  makeRoot();
  writeFile(identityFile, identityJSON(32));
  writeFile(pinFile, vostrand::toString(pinA));
  ASSERT_EQ(::chown(root.c_str(), otherUser, otherUser), 0);
  EXPECT_EQ(failureOf([] { AgentClient::loadIdentity(std::nullopt); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(failureOf([] { AgentClient::loadServerPin(std::nullopt); }).kind, ClientError::invalidIdentity);
  EXPECT_EQ(failureOf([&] { AgentClient::saveServerPin(pinB, std::nullopt, true); }).kind,
            ClientError::invalidIdentity);
}

// A missing pin and a symlinked pin both mean serverNotPinned. A wrong length, group or world
// bits, an extra hard link or a directory mean invalidIdentity. A valid pin is the 32-byte raw
// key.
TEST_F(ProfileStore, PinFileTable) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::optional<ClientError::Case> expected;  // none: accepted
  };
  const std::string pin = vostrand::toString(pinA);
  const std::vector<Row> rows = {
      {"valid", [&](const fs::path& p) { writeFile(p, pin); }, std::nullopt},
      {"missing", [](const fs::path&) {}, ClientError::serverNotPinned},
      {"symbolic link",
       [&](const fs::path& p) {
         writeFile(p.parent_path() / "real.bin", pin);
         fs::create_symlink("real.bin", p);
       },
       ClientError::serverNotPinned},
      {"31 bytes", [&](const fs::path& p) { writeFile(p, pin.substr(1)); }, ClientError::invalidIdentity},
      {"33 bytes", [&](const fs::path& p) { writeFile(p, pin + "x"); }, ClientError::invalidIdentity},
      {"mode 0644", [&](const fs::path& p) { writeFile(p, pin, 0644); }, ClientError::invalidIdentity},
      {"two hard links",
       [&](const fs::path& p) {
         writeFile(p, pin);
         fs::create_hard_link(p, p.parent_path() / "copy.bin");
       },
       ClientError::invalidIdentity},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, ClientError::invalidIdentity},
  };
  for (const Row& row : rows) {
    fs::remove_all(root);
    makeRoot();
    row.make(pinFile);
    // The EXPECT_EQ inside the operation also checks that an accepted pin loads as exactly pinA's
    // bytes.
    const Failure failure = failureOf([&] { EXPECT_EQ(AgentClient::loadServerPin(std::nullopt), pinA); });
    if (row.expected) {
      EXPECT_EQ(failure.kind, row.expected) << row.what << ": " << failure.text;
    } else {
      EXPECT_EQ(failure.text, "no failure") << row.what;
    }
  }
  // The foreign-owner case needs uid 0 for chown, as in the identity table.
  if (::getuid() == 0) {
    fs::remove_all(root);
    makeRoot();
    writeFile(pinFile, pin);
    ASSERT_EQ(::chown(pinFile.c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(failureOf([] { AgentClient::loadServerPin(std::nullopt); }).kind, ClientError::invalidIdentity)
        << "foreign owner";
  }
}

TEST_F(ProfileStore, SavingThePinKeepsReplacesOrRefuses) {
  AgentClient::saveServerPin(pinA, std::nullopt, false);
  EXPECT_EQ(modeOf(pinFile), 0600u);
  struct stat first {};
  ::stat(pinFile.c_str(), &first);

  // The same key again: nothing is written.
  AgentClient::saveServerPin(pinA, std::nullopt, false);
  struct stat second {};
  ::stat(pinFile.c_str(), &second);
  // An unchanged inode number shows that the second save with the same key did not replace the
  // file.
  EXPECT_EQ(first.st_ino, second.st_ino);

  // A different key without the replace flag is refused as ClientError::server with the command
  // hint text, and the first pin stays.
  const Failure refused = failureOf([&] { AgentClient::saveServerPin(pinB, std::nullopt, false); });
  EXPECT_EQ(refused.kind, ClientError::server);
  EXPECT_EQ(refused.text,
            "Er staat al een andere serverafdruk vast. Controleer de nieuwe afdruk en gebruik daarna "
            "`pin-server <vingerafdruk> --replace`.");
  EXPECT_EQ(AgentClient::loadServerPin(std::nullopt), pinA);

  // With replace set, the new key wins. Afterwards the root holds only server-pin.bin, so no
  // temporary name is left behind; this test never creates an identity.
  AgentClient::saveServerPin(pinB, std::nullopt, true);
  EXPECT_EQ(AgentClient::loadServerPin(std::nullopt), pinB);
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename(), "server-pin.bin") << "left behind: " << entry.path();
  }

  // An unsafe existing pin blocks the save rather than being overwritten.
  ::chmod(pinFile.c_str(), 0644);
  // Even with replace set, an existing pin at 0644 causes invalidIdentity, and pinB's bytes stay.
  EXPECT_EQ(failureOf([&] { AgentClient::saveServerPin(pinA, std::nullopt, true); }).kind,
            ClientError::invalidIdentity);
  EXPECT_EQ(readFile(pinFile), vostrand::toString(pinB));
}

// Runs the operation in a child whose files may not grow beyond a few bytes, so
// every write past them fails; returns the child's exit code (0 = no failure).
int withTinyFileLimit(const std::function<void()>& operation) {
  // Only the forked child gets the limit, so the test process itself keeps writing normally.
  const pid_t child = ::fork();
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit return an error instead of killing the child,
    // so the client sees an ordinary failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits of 10 bytes. Any write taking a file past 10 bytes fails, so a 32-byte
    // pin or an identity document cannot be written.
    rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Failure failure = failureOf(operation);
    ::_exit(failure.kind == ClientError::invalidIdentity ? 3 : failure.text == "no failure" ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit codes map as 3 for invalidIdentity, 0 for success and 4 for any other failure. A child
  // ended by a signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A replacement pin that cannot be written reports invalidIdentity and leaves pinA in place. A
// createIdentity that cannot write leaves neither identity.json nor any other new name in the
// root.
TEST_F(ProfileStore, FailedWritesLeaveNoPartialFile) {
  AgentClient::saveServerPin(pinA, std::nullopt, false);
  EXPECT_EQ(withTinyFileLimit([&] { AgentClient::saveServerPin(pinB, std::nullopt, true); }), 3);
  EXPECT_EQ(AgentClient::loadServerPin(std::nullopt), pinA);

  EXPECT_EQ(withTinyFileLimit([] { AgentClient::createIdentity(std::nullopt); }), 3);
  EXPECT_FALSE(fs::exists(identityFile));
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename(), "server-pin.bin") << "left behind: " << entry.path();
  }
}

}  // namespace
