#pragma once

#include <memory>

#include "VostrandCore/Keychain/KeychainBackend.h"

namespace vostrand {

// Keychain items in the user's Secret Service (gnome-keyring, KWallet, ...).
//
// Items carry the attributes `service` and `account` under this program's own
// schema and hold binary values. Items are created in the default collection.
// No call unlocks a collection or lets the service show a prompt: a locked
// default collection, a locked item and any prompt the service asks for are
// all reported as KeychainStatus::interactionNotAllowed. The default
// collection's locked state is asked of the service before every call, because
// a search in a locked collection answers as if the item did not exist.
class SecretServiceKeychain final : public KeychainBackend {
 public:
  // The process-wide backend. The connection to the service and its session are
  // opened on first use and kept; they are opened again after a failure that
  // may mean the service went away, and a call that finds the service
  // restarted under it is made once more on the new connection.
  static std::shared_ptr<SecretServiceKeychain> shared();

  CopyResult copyMatching(const KeychainItemAddress& address) override;
  // One search for every item of a service and one GetSecrets call for the
  // ones whose data is wanted, however many there are. A name that several
  // items share, and a name not found while locked items exist, are asked for
  // alone, so that each answer is the one copyMatching gives.
  std::vector<CopyResult> copyEachMatching(const std::vector<KeychainItemAddress>& addresses,
                                           const std::vector<bool>& withData) override;
  KeychainCallResult update(const KeychainItemAddress& address, ByteView data) override;
  KeychainCallResult add(const KeychainItemAddress& address, ByteView data, bool whenUnlockedThisDeviceOnly) override;
  KeychainCallResult remove(const KeychainItemAddress& address) override;
  // Opens the connection and learns the item names of the service's items
  // (one call per item the first time a process meets it).
  void prepare(const std::string& service, bool dataProtection) override;

 private:
  SecretServiceKeychain() = default;
};

}  // namespace vostrand
