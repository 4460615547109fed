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
  // The process-wide backend; the connection to the service is opened on first
  // use and again after it failed.
  static std::shared_ptr<SecretServiceKeychain> shared();

  CopyResult copyMatching(const KeychainItemAddress& address) override;
  KeychainCallResult update(const KeychainItemAddress& address, ByteView data) override;
  KeychainCallResult add(const KeychainItemAddress& address, ByteView data, bool whenUnlockedThisDeviceOnly) override;
  KeychainCallResult remove(const KeychainItemAddress& address) override;

 private:
  SecretServiceKeychain() = default;
};

}  // namespace vostrand
