// A second process for the storage tests: it stores and reads through the same
// code as the tests, over the Secret Service of its environment.
//
//   KeychainProbe write <service> <item> <hex>      stores the bytes
//   KeychainProbe read <service> <item>             prints "data <hex>", "none" or "error <code>"
//   KeychainProbe vault-list <service>              prints the accounts as a JSON array
//   KeychainProbe vault-add <service> <json>        adds one account (its JSON form)
//   KeychainProbe signing-key <service>             prints the server signing key's public key in hex
//   KeychainProbe locked <service>                  locks the default collection, then tries every
//                                                   kind of call and prints "<step> <outcome>" lines
//   KeychainProbe restart <service>                 reads, restarts the private bus's gnome-keyring
//                                                   and tries every kind of call again, printing
//                                                   "<step> <outcome>" lines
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
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "VostrandCore/Keychain/FakeSecretService.h"
#include "VostrandCore/Keychain/KeychainStore.h"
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

// Stops the gnome-keyring of this private bus and starts a new one over the
// same keyring files (unlocked with the password runProbeInPrivateKeyring uses).
bool restartKeyringDaemon() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  if (pid == 0 || kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
  for (int i = 0; i < 200 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(25000);
  return std::system("printf %s probe-keyring | gnome-keyring-daemon --unlock --components=secrets --daemonize "
                     ">/dev/null") == 0;
}

int usage() {
  std::cerr << "usage: KeychainProbe write|read|vault-list|vault-add|signing-key|locked|restart|failing-search "
               "<service> ...\n";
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
    if (command == "restart" && argc == 3) {
      Vault vault(store);
      store.write(toBytes("kept"), "present", true);
      vault.add(OTPAccount(UUID::random(), "Issuer", "name", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30, false));
      std::cout << "before " << outcome([&] { return "data " + hexString(*store.read("present", true)); }) << "\n";
      std::cout << "before-each " << readEachOutcome(store, {"present", "missing"}) << "\n";

      std::cout << "restarted " << (restartKeyringDaemon() ? "yes" : "no") << "\n";

      std::cout << "read " << outcome([&] { return "data " + hexString(*store.read("present", true)); }) << "\n";
      std::cout << "read-each " << readEachOutcome(store, {"present", "missing"}) << "\n";
      std::cout << "vault-accounts " << outcome([&] { return std::to_string(vault.accounts().size()); }) << "\n";
      std::cout << "write " << outcome([&] {
        store.write(toBytes("after"), "present", true);
        return "ok";
      }) << "\n";
      std::cout << "read-again " << outcome([&] { return "data " + hexString(*store.read("present", true)); }) << "\n";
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
