#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Support/InMemoryKeychain.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/ProbeProcess.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"

using namespace vostrand;
using pelmora::testing::InMemoryKeychain;
using ::testing::HasSubstr;

namespace {

// What read() gives or throws for an item, as text: "data <hex>", "none",
// "error <status>" or "unreadable".
std::string readOutcome(const std::function<std::optional<Bytes>()>& read) {
  try {
    const auto data = read();
    return data ? "data " + hexString(*data) : std::string("none");
  } catch (const KeychainError& error) {
    return error.kind() == KeychainError::unreadableItem ? "unreadable" : "error " + std::to_string(error.code());
  }
}

// The outcome of a write or delete in the same words: "none" when it went through.
std::string changeOutcome(const std::function<void()>& change) {
  return readOutcome([&] {
    change();
    return std::optional<Bytes>();
  });
}

// The outcome of every item of a batch read next to that of reading it alone.
void expectReadEachAsRead(const KeychainStore& store, const std::vector<std::string>& keys, bool isProtected) {
  std::vector<KeychainStore::ItemRead> each = store.readEach(keys, isProtected);
  ASSERT_EQ(each.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const std::string alone = readOutcome([&] { return store.read(keys[i], isProtected); });
    EXPECT_EQ(readOutcome([&] { return std::move(each[i]).take(); }), alone);
  }
}

// A store over the test session's real gnome-keyring, under a service of its own.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmora::testing::sessionBusAvailable()) GTEST_SKIP() << pelmora::testing::sessionBusSkipMessage;
    service = pelmora::testing::uniqueTestService();
  }
  void TearDown() override {
    if (!service.empty()) pelmora::testing::removeSecretServiceItems(service);
  }

  std::string service;
};

TEST_F(SecretServiceStoreTest, MissingItemReadsAsNoneAndDeletesAsSuccess) {
  KeychainStore store(service, false);
  EXPECT_EQ(store.read("nothing-here", true), std::nullopt);
  EXPECT_NO_THROW(store.deleteItem("nothing-here", true));
  EXPECT_TRUE(pelmora::testing::secretServiceItems(service).empty());
}

TEST_F(SecretServiceStoreTest, WriteCreatesThenReplacesWithExactBytes) {
  KeychainStore store(service, false);
  const std::vector<Bytes> payloads{
      Bytes{}, Bytes{0x00}, Bytes{0xFF, 0x00, 0xFF, 0x00}, toBytes("{\"json\":true}"), Crypto::randomBytes(4096),
  };
  for (const Bytes& payload : payloads) {
    SCOPED_TRACE(payload.size());
    store.write(payload, "item", true);
    EXPECT_EQ(store.read("item", true), payload);
  }
  // Replacing never makes a second item.
  const auto items = pelmora::testing::secretServiceItems(service);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.at("item"), payloads.back());

  store.deleteItem("item", true);
  EXPECT_EQ(store.read("item", true), std::nullopt);
}

TEST_F(SecretServiceStoreTest, ProtectedFlagNamesTheSameItemWithoutDataProtection) {
  KeychainStore store(service, false);
  store.write(toBytes("one"), "shared", false);
  EXPECT_EQ(store.read("shared", true), toBytes("one"));
  store.write(toBytes("two"), "shared", true);
  EXPECT_EQ(store.read("shared", false), toBytes("two"));
  store.deleteItem("shared", true);
  EXPECT_EQ(store.read("shared", false), std::nullopt);
}

TEST_F(SecretServiceStoreTest, DataProtectionKeepsProtectedItemsApart) {
  KeychainStore protectedStore(service, true);
  KeychainStore plainStore(service, false);
  protectedStore.write(toBytes("protected"), "item", true);
  EXPECT_EQ(protectedStore.read("item", false), std::nullopt);
  EXPECT_EQ(plainStore.read("item", true), std::nullopt);

  protectedStore.write(toBytes("plain"), "item", false);
  EXPECT_EQ(plainStore.read("item", true), toBytes("plain"));
  EXPECT_EQ(protectedStore.read("item", true), toBytes("protected"));

  protectedStore.deleteItem("item", true);
  EXPECT_EQ(protectedStore.read("item", true), std::nullopt);
  EXPECT_EQ(plainStore.read("item", false), toBytes("plain"));
}

TEST_F(SecretServiceStoreTest, StoresMeetOnServiceAndItemName) {
  KeychainStore first(service, false);
  KeychainStore second(service, false);
  const std::string otherService = service + ".other";
  KeychainStore other(otherService, false);

  first.write(toBytes("a"), "alpha", true);
  second.write(toBytes("b"), "beta", true);
  EXPECT_EQ(second.read("alpha", true), toBytes("a"));
  EXPECT_EQ(first.read("beta", true), toBytes("b"));
  EXPECT_EQ(other.read("alpha", true), std::nullopt);

  other.write(toBytes("c"), "alpha", true);
  EXPECT_EQ(first.read("alpha", true), toBytes("a"));
  pelmora::testing::removeSecretServiceItems(otherService);
}

TEST_F(SecretServiceStoreTest, SecondProcessSeesWhatTheFirstStored) {
  KeychainStore store(service, false);
  const Bytes mine{0x00, 0x01, 0xFE, 0xFF};
  store.write(mine, "from-test", true);
  auto seen = pelmora::testing::runProbe({"read", service, "from-test"});
  ASSERT_EQ(seen.exitCode, 0) << seen.output;
  EXPECT_EQ(seen.output, "data 0001feff\n");

  auto written = pelmora::testing::runProbe({"write", service, "from-probe", "00ff10"});
  ASSERT_EQ(written.exitCode, 0) << written.output;
  EXPECT_EQ(store.read("from-probe", true), (Bytes{0x00, 0xFF, 0x10}));
}

TEST_F(SecretServiceStoreTest, ReadEachGivesEveryItemAsReadingItAloneDoes) {
  KeychainStore store(service, false);
  KeychainStore protectedStore(service, true);
  KeychainStore other(service + ".other", false);
  store.write(toBytes("alpha"), "a", true);
  store.write(Bytes{}, "empty", true);
  store.write(Bytes{0x00, 0xFF}, "binary", true);
  protectedStore.write(toBytes("protected"), "p", true);
  other.write(toBytes("elsewhere"), "o", true);

  const std::vector<std::string> keys{"a", "missing", "empty", "binary", "a", "p", "o", std::string("bad\xFF", 4)};
  expectReadEachAsRead(store, keys, true);
  expectReadEachAsRead(protectedStore, keys, true);
  expectReadEachAsRead(store, {}, true);
  // The batch sees what changed since the last one, as a single read does.
  store.write(toBytes("beta"), "a", true);
  store.deleteItem("binary", true);
  store.write(toBytes("new"), "missing", true);
  expectReadEachAsRead(store, keys, true);
  EXPECT_EQ(readOutcome([&] { return std::move(store.readEach({"a"}, true).front()).take(); }),
            "data " + hexString(toBytes("beta")));
  pelmora::testing::removeSecretServiceItems(service + ".other");
}

// Another program that gives an item another name: the next batch read finds
// it under the new name only, though the layer had met the item before.
TEST_F(SecretServiceStoreTest, ReadEachFollowsAnItemRenamedByAnotherProgram) {
  KeychainStore store(service, false);
  store.write(toBytes("one"), "first", true);
  store.write(toBytes("two"), "second", true);
  expectReadEachAsRead(store, {"first", "second", "renamed"}, true);

  ASSERT_EQ(pelmora::testing::renameSecretServiceItem(service, "first", "renamed"), "");
  expectReadEachAsRead(store, {"first", "second", "renamed"}, true);
  EXPECT_EQ(readOutcome([&] { return std::move(store.readEach({"renamed"}, true).front()).take(); }),
            "data " + hexString(toBytes("one")));
}

// The batch read sees only unlocked items by name. An item in a second, locked
// collection beside the unlocked default one is there all the same: the batch
// must answer "locked" for it, as a read of it alone does, and never "none"
// (the vault would take a locked secret for a missing one). So must both once
// the service has loaded the collection from its file, where the item's
// attributes are hashes under a generic schema; and a write or delete of it
// must not pass it by.
TEST_F(SecretServiceStoreTest, ReadEachAnswersLockedForAnItemInAnotherLockedCollection) {
  KeychainStore store(service, false);
  store.write(toBytes("open"), "present", true);
  pelmora::testing::LockedCollection second(service, "locked-away", toBytes("hidden"));
  const std::string locked = "error " + std::to_string(KeychainStatus::interactionNotAllowed);

  const std::vector<std::string> keys{"present", "locked-away", "missing"};
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "loaded from its file" : "locked in the service");
    if (fromFile) second.loadAgainFromItsFile();
    expectReadEachAsRead(store, keys, true);
    std::vector<KeychainStore::ItemRead> each = store.readEach(keys, true);
    EXPECT_EQ(readOutcome([&] { return std::move(each[1]).take(); }), locked);
    EXPECT_EQ(readOutcome([&] { return std::move(each[2]).take(); }), "none");
    EXPECT_EQ(readOutcome([&] { return std::move(store.readEach({"locked-away"}, true).front()).take(); }), locked);
  }
  EXPECT_EQ(changeOutcome([&] { store.write(toBytes("replacement"), "locked-away", true); }), locked);
  EXPECT_EQ(changeOutcome([&] { store.deleteItem("locked-away", true); }), locked);
  EXPECT_EQ(pelmora::testing::secretServiceItems(service), (std::map<std::string, Bytes>{{"present", toBytes("open")}}));
}

// The same item in the unlocked default collection and in a second, locked
// one: a write or delete reaches only the unlocked copy, and changing that one
// alone would leave two copies that disagree (or a secret the user believes
// deleted). Both are refused as locked and both copies keep their bytes, seen
// once the second collection is unlocked; so too once the service has loaded
// the locked collection from its file, where a search by our schema no longer
// finds the locked copy.
TEST_F(SecretServiceStoreTest, WriteAndDeleteOfAnItemWithALockedCopyChangeNeitherCopy) {
  KeychainStore store(service, false);
  const std::string locked = "error " + std::to_string(KeychainStatus::interactionNotAllowed);
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "loaded from its file" : "locked in the service");
    store.write(toBytes("open"), "twice", true);
    pelmora::testing::LockedCollection second(service, "twice", toBytes("hidden"));
    if (fromFile) second.loadAgainFromItsFile();

    EXPECT_EQ(changeOutcome([&] { store.write(toBytes("changed"), "twice", true); }), locked);
    EXPECT_EQ(changeOutcome([&] { store.deleteItem("twice", true); }), locked);

    second.unlock();
    const auto copies = pelmora::testing::secretServiceCopies(service, "twice");
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& [path, data] : copies) {
      SCOPED_TRACE(path);
      EXPECT_EQ(data, toBytes(path.rfind(second.path() + "/", 0) == 0 ? "hidden" : "open"));
    }
    pelmora::testing::removeSecretServiceItems(service);
  }
}

// Items stored by another program may share a name. Which one a read by that
// name gives is the service's choice; the batch read gives the same one.
TEST_F(SecretServiceStoreTest, ReadEachOfANameThatSeveralItemsShareGivesWhatReadGives) {
  KeychainStore store(service, false);
  store.write(toBytes("alone"), "single", true);
  std::vector<std::string> keys{"single"};
  for (int copies = 2; copies <= 5; ++copies) {
    const std::string name = "shared-by-" + std::to_string(copies);
    for (int copy = 0; copy < copies; ++copy) {
      pelmora::testing::addItemBeside(service, name, toBytes(name + " copy " + std::to_string(copy)));
    }
    keys.push_back(name);
  }
  expectReadEachAsRead(store, keys, true);
  // Asking only whether they are there finds them too, without their data.
  const std::vector<bool> presenceOnly(keys.size(), false);
  for (KeychainStore::ItemRead& read : store.readEach(keys, true, presenceOnly)) {
    EXPECT_EQ(readOutcome([&] { return std::move(read).take(); }), "data ");
  }
}

// Locking the shared test keyring would disturb every other test, so the probe
// gets a private bus and keyring of its own, locks it and tries each call.
TEST(SecretServiceLockedCollection, EveryCallReportsInteractionNotAllowedAndNothingUnlocks) {
  if (!pelmora::testing::commandAvailable("dbus-run-session") ||
      !pelmora::testing::commandAvailable("gnome-keyring-daemon")) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  pelmora::testing::TemporaryDirectory home;
  auto result = pelmora::testing::runProbeInPrivateKeyring({"locked", "org.pelmora.Pelmora"}, home.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const char* line :
       {"locked yes\n", "read-present error -25308\n", "read-missing error -25308\n",
        "read-each error -25308 / error -25308\n", "write error -25308\n",
        "create error -25308\n", "delete error -25308\n", "vault-accounts error -25308\n", "still-locked yes\n"}) {
    EXPECT_THAT(result.output, HasSubstr(line));
  }
}

// Calls from threads that run no GLib main loop, as the local API's are, leave
// nothing behind: an agent asking for codes every few seconds must not make a
// long-running application grow. (Each cycle writes, reads and batch-reads.)
TEST_F(SecretServiceStoreTest, CallsFromThreadsWithoutAMainLoopLeaveNoMemoryBehind) {
  constexpr int cycles = 200;
  const auto result = pelmora::testing::runShell("G_SLICE=always-malloc " +
                                                 pelmora::testing::probeCommand({"memory", service,
                                                                                 std::to_string(cycles)}) +
                                                 " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_THAT(result.output, ::testing::StartsWith("grown "));
  const long grown = std::stol(result.output.substr(6));
  // Before, every cycle left about 2.7 kB of D-Bus messages and sources behind.
  EXPECT_LT(grown / cycles, 100) << result.output;
}

// The daemon stopped and a new, unlocked one started while a connection holds
// a session of the old one (a crash, a restart of the session's daemon, an
// update of its package): every kind of call, made first after the restart,
// reaches the new daemon instead of failing.
TEST(SecretServiceRestart, EveryKindOfCallMadeFirstAfterARestartSucceeds) {
  if (!pelmora::testing::commandAvailable("dbus-run-session") ||
      !pelmora::testing::commandAvailable("gnome-keyring-daemon")) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  pelmora::testing::TemporaryDirectory home;
  auto result = pelmora::testing::runProbeInPrivateKeyring({"restart", "org.pelmora.Pelmora"}, home.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string kept = hexString(toBytes("kept"));
  EXPECT_EQ(result.output.substr(result.output.find("read ")),
            "read data " + kept + "\n" +
                "read-each data " + kept + " / none\n"
                "update ok\n"
                "create ok\n"
                "delete ok\n"
                "vault-add ok\n"
                "vault-accounts 2\n"
                "read-updated data " + hexString(toBytes("updated")) + "\n");
}

// A restart after which the paths the process met hold items of other names:
// the items were deleted in another session (this bus never told of it) and
// made again by another program, which a daemon that starts over keyring
// files without them puts at the first paths again. Every read made first
// after such a restart, and the batch read after a single one, gives each
// name its own secret and its own presence, never another name's; a name
// learnt for a path under the old daemon would give it another account's.
TEST(SecretServiceRestart, ReadsAfterARestartThatReusedPathsGiveEachNameItsOwnItem) {
  if (!pelmora::testing::commandAvailable("dbus-run-session") ||
      !pelmora::testing::commandAvailable("gnome-keyring-daemon")) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  pelmora::testing::TemporaryDirectory home;
  auto result = pelmora::testing::runProbeInPrivateKeyring({"reused-paths", "org.pelmora.Pelmora"}, home.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // What the items a, b and c of a round hold: their name and the round's number.
  auto secrets = [](int round) {
    std::string line;
    for (const std::string name : {"a", "b", "c"}) {
      line += (line.empty() ? "data " : " / data ") + hexString(toBytes(name + std::to_string(round)));
    }
    return line;
  };
  EXPECT_EQ(result.output.substr(result.output.find("before ")),
            "before " + secrets(0) + "\n" +
                "reused 3 of 3\n"
                "read-each " + secrets(1) + "\n" +
                "reused 2 of 3\n"
                "present none / present / present\n"
                "reused 2 of 2\n"
                "read " + secrets(3) + "\n" +
                "read-each " + secrets(3) + "\n");
}

// The service replaced by another daemon that does not answer a session it
// never opened with NoSession but with an ordinary error: every kind of call,
// made first after the change, still reaches the new daemon on a session of
// its own and gives its true answer, since the first answer already came from
// another daemon than the one that holds the session. The real service cannot
// be made to answer so, so stand-ins on the probe's own bus do.
TEST(SecretServiceRestart, EveryKindOfCallIsMadeAgainWhenAnotherDaemonAnswers) {
  if (!pelmora::testing::commandAvailable("dbus-run-session")) GTEST_SKIP() << "needs dbus-run-session";
  pelmora::testing::TemporaryDirectory directory;
  const auto result =
      pelmora::testing::runProbeOnBareBus({"answered-by-another", "org.pelmora.Pelmora"}, directory.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string second = "data " + hexString(toBytes("second"));
  EXPECT_EQ(result.output.substr(result.output.find("read ")),
            "read " + second + "\n" +
                "read-each " + second + "\n" +
                "write ok\n"
                "write-then-read data " + hexString(toBytes("written")) + "\n" +
                "delete ok\n"
                "delete-then-read none\n");
}

// No session bus, a bus without a Secret Service on it, and a bus that can
// only try to start one that fails: each is told apart from any other failure,
// so that the user can be told what to do.
TEST(SecretServiceUnavailable, NoBusAndNoServiceOnTheBusAreToldApart) {
  if (!pelmora::testing::commandAvailable("dbus-run-session")) GTEST_SKIP() << "needs dbus-run-session";
  pelmora::testing::TemporaryDirectory directory;
  // A private bus whose services are only those in `services` (none: no
  // directory at all).
  auto busConfig = [&](const std::string& name, const std::optional<std::string>& services) {
    const auto path = directory.path() / (name + ".conf");
    std::ofstream config(path);
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:tmpdir="
           << directory.path().string() << "</listen>";
    if (services) config << "<servicedir>" << *services << "</servicedir>";
    config << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return path.string();
  };
  const auto failing = directory.path() / "failing-services";
  std::filesystem::create_directories(failing);
  std::ofstream(failing / "org.freedesktop.secrets.service")
      << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n";

  const std::string read = pelmora::testing::probeCommand({"read", "org.pelmora.Pelmora", "x"});
  auto onBus = [&](const std::string& config) {
    return "env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session --config-file=" + pelmora::testing::shellQuote(config) +
           " -- " + read + " 2>/dev/null";
  };
  struct Case {
    const char* what;
    std::string command;
    std::int32_t status;
  };
  const std::vector<Case> cases{
      {"no session bus", "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pelmora-bus " + read + " 2>&1",
       KeychainStatus::noSessionBus},
      {"a bus without the service", onBus(busConfig("empty", std::nullopt)), KeychainStatus::noSecretService},
      {"a bus whose service does not start", onBus(busConfig("failing", failing.string())),
       KeychainStatus::noSecretService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = pelmora::testing::runShell(c.command);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "error " + std::to_string(c.status) + "\n");
  }
}

// A search that fails is reported as the failure, never as "no such item":
// an account read as absent is an account the window drops, and a delete
// that found "nothing" reports a success it never had. The real service
// cannot be made to fail a search, so a stand-in on the probe's own bus does:
// every search, or only the one by service and name that follows a search by
// our schema that found nothing (it tells a locked item from a missing one).
TEST(SecretServiceFailingSearch, IsReportedAsTheFailureNeverAsNoSuchItem) {
  if (!pelmora::testing::commandAvailable("dbus-run-session")) GTEST_SKIP() << "needs dbus-run-session";
  pelmora::testing::TemporaryDirectory directory;
  const std::string failure = "error " + std::to_string(KeychainStatus::serviceFailure);
  for (const char* failing : {"every", "unscoped"}) {
    SCOPED_TRACE(failing);
    const auto result =
        pelmora::testing::runProbeOnBareBus({"failing-search", "org.pelmora.Pelmora", failing}, directory.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string lines = "\n" + result.output;
    for (const std::string step : {"read ", "read-each ", "delete ", "vault-accounts "}) {
      EXPECT_THAT(lines, HasSubstr("\n" + step + failure + "\n"));
    }
  }
}

// --- The store's own rules, against injected platform results ---

class KeychainStoreRules : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
  KeychainStore store = keychain->store("org.pelmora.Pelmora");
};

TEST_F(KeychainStoreRules, ReadMapsPlatformResults) {
  keychain->setItem("org.pelmora.Pelmora", "item", toBytes("x"));
  EXPECT_EQ(store.read("item", true), toBytes("x"));
  EXPECT_EQ(store.read("missing", true), std::nullopt);

  for (std::int32_t status :
       {KeychainStatus::interactionNotAllowed, KeychainStatus::authFailed, -25291, KeychainStatus::serviceFailure}) {
    keychain->failCall(1, status);
    try {
      store.read("item", true);
      ADD_FAILURE() << "no error for " << status;
    } catch (const KeychainError& error) {
      EXPECT_EQ(error.kind(), KeychainError::status);
      EXPECT_EQ(error.code(), status);
    }
  }

  keychain->setUnreadable("item");
  try {
    store.read("item", true);
    ADD_FAILURE() << "an item without data was read";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error, KeychainError::unreadable());
    EXPECT_EQ(error.errorDescription(), "Keychain-item kan niet worden gelezen.");
  }
}

// Each item of a batch is one call of the in-memory keychain, so its faults
// hit single items: every result is what reading that item alone gives.
TEST_F(KeychainStoreRules, ReadEachAnswersEveryItemAsReadDoes) {
  using Op = InMemoryKeychain::Operation;
  keychain->setItem("org.pelmora.Pelmora", "a", toBytes("x"));
  keychain->setItem("org.pelmora.Pelmora", "b", toBytes("y"));
  keychain->setItem("org.pelmora.Pelmora", "c", toBytes("z"));
  keychain->setUnreadable("c");
  keychain->failOperation(Op::copyMatching, "b", KeychainStatus::authFailed, 1);

  auto each = store.readEach({"a", "b", "c", "missing"}, true);
  ASSERT_EQ(each.size(), 4u);
  EXPECT_EQ(readOutcome([&] { return std::move(each[0]).take(); }), "data 78");
  EXPECT_EQ(readOutcome([&] { return std::move(each[1]).take(); }), "error -25293");
  EXPECT_EQ(readOutcome([&] { return std::move(each[2]).take(); }), "unreadable");
  EXPECT_EQ(readOutcome([&] { return std::move(each[3]).take(); }), "none");
  const auto calls = keychain->calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.operation, Op::copyMatching);
    EXPECT_EQ(call.batch, 1u) << call.address.account;
  }
}

TEST_F(KeychainStoreRules, WriteUpdatesFirstAndAddsOnlyWhenMissing) {
  using Op = InMemoryKeychain::Operation;
  auto operations = [&] {
    std::vector<Op> ops;
    for (const auto& call : keychain->calls()) ops.push_back(call.operation);
    keychain->clearCalls();
    return ops;
  };

  store.write(toBytes("1"), "item", true);
  EXPECT_EQ(operations(), (std::vector<Op>{Op::update, Op::add}));
  store.write(toBytes("2"), "item", true);
  EXPECT_EQ(operations(), (std::vector<Op>{Op::update}));
  EXPECT_EQ(keychain->item("org.pelmora.Pelmora", "item"), toBytes("2"));

  // An update that fails for another reason than "not found" never falls back to
  // an add.
  keychain->failOperation(Op::update, "other", KeychainStatus::interactionNotAllowed, 1);
  EXPECT_THROW(store.write(toBytes("x"), "other", true), KeychainError);
  EXPECT_EQ(operations(), (std::vector<Op>{Op::update}));
  EXPECT_EQ(keychain->item("org.pelmora.Pelmora", "other"), std::nullopt);

  keychain->failOperation(Op::add, "other", KeychainStatus::authFailed, 1);
  try {
    store.write(toBytes("x"), "other", true);
    ADD_FAILURE() << "a failed add was not reported";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error.code(), KeychainStatus::authFailed);
  }
}

TEST_F(KeychainStoreRules, AccessibilityIsChosenOnlyForNewProtectedItemsOfADataProtectionStore) {
  KeychainStore protectedStore = keychain->store("org.pelmora.Pelmora", true);
  protectedStore.write(toBytes("p"), "protected", true);
  protectedStore.write(toBytes("u"), "plain", false);
  store.write(toBytes("s"), "ordinary", true);
  EXPECT_TRUE(keychain->createdWhenUnlockedThisDeviceOnly("org.pelmora.Pelmora", "protected", true));
  EXPECT_FALSE(keychain->createdWhenUnlockedThisDeviceOnly("org.pelmora.Pelmora", "plain", false));
  EXPECT_FALSE(keychain->createdWhenUnlockedThisDeviceOnly("org.pelmora.Pelmora", "ordinary", false));
}

TEST_F(KeychainStoreRules, DeleteTreatsMissingAsSuccessAndReportsOtherStatuses) {
  EXPECT_NO_THROW(store.deleteItem("missing", true));
  keychain->failCall(1, KeychainStatus::interactionNotAllowed);
  EXPECT_THROW(store.deleteItem("missing", true), KeychainError);
}

TEST(KeychainErrorText, StatusTextIsThePlatformMessageOrTheCode) {
  EXPECT_EQ(KeychainError::withStatus(-25308).errorDescription(), "Keychain-fout -25308.");
  EXPECT_EQ(KeychainError::withStatus(-26000, "Could not connect: No such file or directory").errorDescription(),
            "Could not connect: No such file or directory");
  EXPECT_EQ(KeychainError::withStatus(-25300), KeychainError::withStatus(-25300, "other text"));
  EXPECT_FALSE(KeychainError::withStatus(-25300) == KeychainError::withStatus(-25308));
}

}  // namespace
