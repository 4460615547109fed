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

#include <cstdio>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

int usage() {
  std::cerr << "usage: KeychainProbe write|read|vault-list|vault-add|signing-key|locked <service> ...\n";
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
  } catch (const std::exception& error) {
    std::cerr << "KeychainProbe: " << error.what() << "\n";
    return 1;
  }
  return usage();
}
