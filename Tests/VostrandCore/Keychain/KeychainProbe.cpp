// A second process for the storage tests: it stores and reads through the same
// code as the tests, over the Secret Service of its environment.
//
//   KeychainProbe write <service> <item> <hex>      stores the bytes
//   KeychainProbe read <service> <item>             prints "data <hex>", "none" or "error <code>"
//   KeychainProbe delete <service> <item>...        deletes the items
//   KeychainProbe vault-list <service>              prints the accounts as a JSON array
//   KeychainProbe vault-add <service> <json>        adds one account (its JSON form)
//   KeychainProbe signing-key <service>             prints the server signing key's public key in hex
//   KeychainProbe locked <service>                  locks the default collection, then tries every
//                                                   kind of call and prints "<step> <outcome>" lines
//   KeychainProbe memory <service> <n>             writes and reads an item and reads the service's
//                                                   items n times on a thread of its own, and prints
//                                                   "grown <bytes>": how much more heap is in use
//                                                   afterwards (run with G_SLICE=always-malloc)
//   KeychainProbe restart <service>                 restarts the private bus's gnome-keyring before
//                                                   each kind of call, which it then makes first on
//                                                   the old connection, and prints "<step> <outcome>"
//                                                   lines
//   KeychainProbe reused-paths <service>            stores items, then before each kind of read
//                                                   stops the private bus's gnome-keyring, deletes the
//                                                   items from another session, starts a new daemon and
//                                                   has another process store items under the same names
//                                                   at the old paths, each at one that held another name;
//                                                   prints "<step> <outcome>" lines
//   KeychainProbe answered-by-another <service>     before each kind of call, a stand-in Secret Service
//                                                   on its bus that gave it a session leaves and another
//                                                   takes the name, which holds the item "item" with
//                                                   other data and answers a session it did not open
//                                                   with an ordinary error; prints "<step> <outcome>"
//                                                   lines
//   KeychainProbe failing-search <service> every|unscoped
//                                                   serves a stand-in Secret Service on its bus whose
//                                                   searches fail (every one, or those by service and
//                                                   name alone), then reads and deletes a missing item
//                                                   and lists the vault, printing "<step> <outcome>" lines

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of live heap bytes (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "VostrandCore/Keychain/FakeSecretService.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/ProbeProcess.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

using namespace vostrand;

namespace {

std::optional<Bytes> fromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// "ok", "none", "error <code>" or "vault-error <case>".
std::string outcome(const std::function<std::string()>& step) {
  try {
    return step();
  } catch (const KeychainError& error) {
    return "error " + std::to_string(error.code());
  } catch (const VaultError& error) {
    return "vault-error " + std::to_string(static_cast<int>(error.kind()));
  } catch (const std::exception& error) {
    return std::string("exception ") + error.what();
  }
}

// The outcome of each item of a batch read, in order, separated by " / ".
std::string readEachOutcome(const KeychainStore& store, const std::vector<std::string>& keys) {
  std::string line;
  for (KeychainStore::ItemRead& read : store.readEach(keys, true)) {
    if (!line.empty()) line += " / ";
    line += outcome([&] {
      const auto data = std::move(read).take();
      return data ? "data " + hexString(*data) : std::string("none");
    });
  }
  return line;
}

// The outcome of reading each item alone, in order, separated by " / ".
std::string readOutcome(const KeychainStore& store, const std::vector<std::string>& keys) {
  std::string line;
  for (const std::string& key : keys) {
    if (!line.empty()) line += " / ";
    line += outcome([&] {
      const auto data = store.read(key, true);
      return data ? "data " + hexString(*data) : std::string("none");
    });
  }
  return line;
}

// The presence of every item of a batch read that asks for no data, in order:
// "present", "none" or "error <code>", separated by " / ".
std::string presenceOutcome(const KeychainStore& store, const std::vector<std::string>& keys) {
  std::string line;
  for (KeychainStore::ItemRead& read : store.readEach(keys, true, std::vector<bool>(keys.size(), false))) {
    if (!line.empty()) line += " / ";
    line += outcome([&] { return std::move(read).take() ? "present" : "none"; });
  }
  return line;
}

// The command that runs this program with `arguments`.
std::string thisProgram(const std::vector<std::string>& arguments) {
  std::string command = pelmora::testing::shellQuote(std::filesystem::read_symlink("/proc/self/exe").string());
  for (const std::string& argument : arguments) command += " " + pelmora::testing::shellQuote(argument);
  return command;
}

// Runs a shell command; false, with what it printed on the standard error,
// when it failed.
bool succeeds(const std::string& command) {
  const auto result = pelmora::testing::runShell(command + " 2>&1");
  if (result.exitCode != 0) std::cerr << result.output;
  return result.exitCode == 0;
}

// Runs this program with `arguments` in another session of the same user: a
// bus and a gnome-keyring of its own over the same keyring files, whose
// signals the bus of this process never carries.
bool inAnotherSession(const std::vector<std::string>& arguments) {
  const std::filesystem::path runtime = std::filesystem::path(std::getenv("HOME")) / "another-session";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string inner = std::string("eval \"$(printf %s ") + pelmora::testing::privateKeyringPassword +
                            " | gnome-keyring-daemon --unlock --components=secrets --daemonize)\" && " +
                            thisProgram(arguments);
  return succeeds("env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL XDG_RUNTIME_DIR=" +
                  pelmora::testing::shellQuote(runtime.string()) + " dbus-run-session -- sh -c " +
                  pelmora::testing::shellQuote(inner));
}

// As in an application, whose main loop runs GLib's default context: whatever
// follows the service's name there has seen it change hands.
void runTheMainContextAWhile() {
  for (int i = 0; i < 40; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(5000);
  }
}

// Bytes of heap in use by the program right now.
std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

int usage() {
  std::cerr << "usage: KeychainProbe write|read|delete|vault-list|vault-add|signing-key|locked|memory|restart|"
               "reused-paths|answered-by-another|failing-search <service> ...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string service = argv[2];
  KeychainStore store(service, false);

  try {
    if (command == "write" && argc == 5) {
      const auto data = fromHex(argv[4]);
      if (!data) return usage();
      store.write(*data, argv[3], true);
      return 0;
    }
    if (command == "read" && argc == 4) {
      std::cout << outcome([&] {
        const auto data = store.read(argv[3], true);
        return data ? "data " + hexString(*data) : std::string("none");
      }) << "\n";
      return 0;
    }
    if (command == "delete" && argc >= 4) {
      for (int i = 3; i < argc; ++i) store.deleteItem(argv[i], true);
      return 0;
    }
    if (command == "vault-list" && argc == 3) {
      Vault vault(store);
      nlohmann::json array = nlohmann::json::array();
      for (const OTPAccount& account : vault.accounts()) array.push_back(account.toJSON());
      std::cout << array.dump() << "\n";
      return 0;
    }
    if (command == "vault-add" && argc == 4) {
      Vault vault(store);
      vault.add(OTPAccount::fromJSON(nlohmann::json::parse(argv[3])));
      return 0;
    }
    if (command == "signing-key" && argc == 3) {
      Vault vault(store);
      std::cout << hexString(vault.agentServerSigningKey().publicKey().raw()) << "\n";
      return 0;
    }
    if (command == "locked" && argc == 3) {
      Vault vault(store);
      store.write(toBytes("before"), "present", true);
      vault.add(OTPAccount(UUID::random(), "Issuer", "name", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, false));

      const std::string failure = pelmora::testing::lockDefaultCollection();
      if (!failure.empty()) {
        std::cout << "lock-failed " << failure << "\n";
        return 1;
      }
      std::cout << "locked " << (pelmora::testing::defaultCollectionLocked() ? "yes" : "no") << "\n";
      std::cout << "read-present " << outcome([&] { return store.read("present", true) ? "data" : "none"; }) << "\n";
      std::cout << "read-missing " << outcome([&] { return store.read("missing", true) ? "data" : "none"; }) << "\n";
      std::cout << "read-each " << readEachOutcome(store, {"present", "missing"}) << "\n";
      std::cout << "write " << outcome([&] {
        store.write(toBytes("after"), "present", true);
        return "ok";
      }) << "\n";
      std::cout << "create " << outcome([&] {
        store.write(toBytes("new"), "created", true);
        return "ok";
      }) << "\n";
      std::cout << "delete " << outcome([&] {
        store.deleteItem("present", true);
        return "ok";
      }) << "\n";
      std::cout << "vault-accounts " << outcome([&] { return std::to_string(vault.accounts().size()); }) << "\n";
      std::cout << "still-locked " << (pelmora::testing::defaultCollectionLocked() ? "yes" : "no") << "\n";
      return 0;
    }
    if (command == "memory" && argc == 4) {
      // As the local API does: calls from threads that run no GLib main loop,
      // while no other thread runs one either.
      const int cycles = std::atoi(argv[3]);
      auto cycle = [&](int i) {
        store.write(Bytes(64, static_cast<std::uint8_t>(i)), "item", true);
        (void)store.read("item", true);
        for (KeychainStore::ItemRead& read : store.readEach({"item", "missing"}, true)) (void)std::move(read).take();
      };
      auto run = [&](int count) {
        std::thread worker([&] {
          for (int i = 0; i < count; ++i) cycle(i);
        });
        worker.join();
      };
      run(20);
      const std::size_t before = liveHeapBytes();
      run(cycles);
      const std::size_t after = liveHeapBytes();
      store.deleteItem("item", true);
      std::cout << "grown " << (after > before ? after - before : 0) << "\n";
      return 0;
    }
    if (command == "restart" && argc == 3) {
      // Each kind of call made first after a restart, on a connection that
      // holds a session of the daemon that is gone.
      Vault vault(store);
      store.write(toBytes("kept"), "present", true);
      vault.add(OTPAccount(UUID::random(), "Issuer", "name", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, false));
      const std::vector<std::pair<std::string, std::function<std::string()>>> steps{
          {"read", [&] { return "data " + hexString(*store.read("present", true)); }},
          {"read-each", [&] { return readEachOutcome(store, {"present", "missing"}); }},
          {"update",
           [&] {
             store.write(toBytes("updated"), "present", true);
             return std::string("ok");
           }},
          {"create",
           [&] {
             store.write(toBytes("created"), "created", true);
             return std::string("ok");
           }},
          {"delete",
           [&] {
             store.deleteItem("created", true);
             return std::string("ok");
           }},
          {"vault-add",
           [&] {
             vault.add(OTPAccount(UUID::random(), "Other", "name", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30,
                                  false));
             return std::string("ok");
           }},
          {"vault-accounts", [&] { return std::to_string(vault.accounts().size()); }},
          {"read-updated", [&] { return "data " + hexString(*store.read("present", true)); }},
      };
      for (const auto& [name, step] : steps) {
        if (!pelmora::testing::restartKeyringDaemon(pelmora::testing::privateKeyringPassword)) {
          std::cout << "restart-failed before " << name << "\n";
          return 1;
        }
        runTheMainContextAWhile();
        std::cout << name << " " << outcome(step) << "\n";
      }
      return 0;
    }
    if (command == "reused-paths" && argc == 3) {
      // A daemon that starts over keyring files without the items names new
      // ones from the first path of the collection up, so that a path this
      // process met holds another item now. The deletion is one this
      // process's bus never tells of.
      const std::vector<std::string> names{"a", "b", "c"};
      for (const std::string& name : names) store.write(toBytes(name + "0"), name, true);
      std::cout << "before " << readEachOutcome(store, names) << "\n";
      auto paths = pelmora::testing::secretServiceItemPaths(service);
      struct Round {
        std::string step;
        std::vector<std::string> made;
        std::function<std::string()> read;
      };
      const std::vector<Round> rounds{
          {"read-each", {"c", "a", "b"}, [&] { return readEachOutcome(store, names); }},
          {"present", {"b", "c"}, [&] { return presenceOutcome(store, names); }},
          // The batch read after the first read, too.
          {"read",
           {"c", "b", "a"},
           [&] { return readOutcome(store, names) + "\nread-each " + readEachOutcome(store, names); }},
      };
      for (std::size_t round = 1; round <= rounds.size(); ++round) {
        const Round& r = rounds[round - 1];
        std::vector<std::string> deletion{"delete", service};
        deletion.insert(deletion.end(), names.begin(), names.end());
        if (!pelmora::testing::stopKeyringDaemon() || !inAnotherSession(deletion) ||
            !pelmora::testing::startKeyringDaemon(pelmora::testing::privateKeyringPassword)) {
          std::cout << "restart-failed before " << r.step << "\n";
          return 1;
        }
        for (const std::string& name : r.made) {
          if (!succeeds(thisProgram({"write", service, name, hexString(toBytes(name + std::to_string(round)))}))) {
            std::cout << "write-failed before " << r.step << "\n";
            return 1;
          }
        }
        // How many of the paths that held an item before hold one of another
        // name now.
        const auto before = std::exchange(paths, pelmora::testing::secretServiceItemPaths(service));
        int reused = 0;
        for (const auto& [name, path] : before) {
          for (const auto& [newName, newPath] : paths) reused += newPath == path && newName != name ? 1 : 0;
        }
        std::cout << "reused " << reused << " of " << before.size() << "\n";
        runTheMainContextAWhile();
        std::cout << r.step << " " << outcome(r.read) << "\n";
      }
      return 0;
    }
    if (command == "answered-by-another" && argc == 3) {
      using pelmora::testing::FakeSecretService;
      const std::vector<std::pair<std::string, std::function<std::string()>>> steps{
          {"read", [&] { return readOutcome(store, {"item"}); }},
          {"read-each", [&] { return readEachOutcome(store, {"item"}); }},
          {"write",
           [&] {
             store.write(toBytes("written"), "item", true);
             return "ok\nwrite-then-read " + readOutcome(store, {"item"});
           }},
          {"delete",
           [&] {
             store.deleteItem("item", true);
             return "ok\ndelete-then-read " + readOutcome(store, {"item"});
           }},
      };
      for (const auto& [name, step] : steps) {
        {
          const FakeSecretService first({{service, "item", toBytes("first")}});
          const std::string before = readOutcome(store, {"item"});
          if (before != "data " + hexString(toBytes("first"))) std::cout << "before " << name << " " << before << "\n";
        }
        const FakeSecretService second({{service, "item", toBytes("second")}});
        runTheMainContextAWhile();
        std::cout << name << " " << outcome(step) << "\n";
      }
      return 0;
    }
    if (command == "failing-search" && argc == 4) {
      using Failing = pelmora::testing::FakeSecretService::FailingSearches;
      const std::string which = argv[3];
      if (which != "every" && which != "unscoped") return usage();
      const pelmora::testing::FakeSecretService service(which == "every" ? Failing::every : Failing::withoutSchema);
      Vault vault(store);
      std::cout << "read " << outcome([&] { return store.read("missing", true) ? "data" : "none"; }) << "\n";
      std::cout << "read-each " << readEachOutcome(store, {"missing"}) << "\n";
      std::cout << "delete " << outcome([&] {
        store.deleteItem("missing", true);
        return "ok";
      }) << "\n";
      std::cout << "vault-accounts " << outcome([&] { return std::to_string(vault.accounts().size()); }) << "\n";
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "KeychainProbe: " << error.what() << "\n";
    return 1;
  }
  return usage();
}
