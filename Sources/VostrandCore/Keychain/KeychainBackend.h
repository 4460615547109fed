#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"

namespace vostrand {

// The address of one generic-password item: the store's service, the item name
// (the keychain's account attribute), and whether the item lives apart from the
// ordinary items (the data-protection side, used only by stores that ask for it).
struct KeychainItemAddress {
  std::string service;
  std::string account;
  bool dataProtection = false;

  bool operator==(const KeychainItemAddress&) const = default;
};

// The outcome of one platform call: a status code (KeychainStatus) and the
// platform's own text for it, when it has one.
struct KeychainCallResult {
  std::int32_t status = 0;
  std::string message;
};

// The platform calls a KeychainStore is made of. Each call is independent,
// synchronous and never prompts; a locked keychain answers
// KeychainStatus::interactionNotAllowed. The real implementation talks to the
// Secret Service; tests put an in-memory one with injected faults in its place.
class KeychainBackend {
 public:
  struct CopyResult {
    std::int32_t status = 0;
    std::string message;
    // With status 0: the item's data. A success without data is an item that
    // cannot be read.
    std::optional<Bytes> data;
  };

  virtual ~KeychainBackend() = default;

  // The data of the item; status itemNotFound when there is none.
  virtual CopyResult copyMatching(const KeychainItemAddress& address) = 0;
  // The data of several items in one go, in the order of `addresses`: each
  // result is what copyMatching answers for that address alone. Reading many
  // items this way costs about as much as reading a few one by one. Where
  // `withData` (empty: every address) says false, only whether the item is
  // there is asked: its result is copyMatching's with empty bytes in place of
  // the item's data, and no secret is fetched for it.
  virtual std::vector<CopyResult> copyEachMatching(const std::vector<KeychainItemAddress>& addresses,
                                                   const std::vector<bool>& withData) = 0;
  // Replaces the data of an existing item; itemNotFound when there is none.
  virtual KeychainCallResult update(const KeychainItemAddress& address, ByteView data) = 0;
  // Creates the item. `whenUnlockedThisDeviceOnly` asks for the accessibility
  // class that keeps the item readable only while the keychain is unlocked and
  // never lets it leave the device.
  virtual KeychainCallResult add(const KeychainItemAddress& address, ByteView data,
                                 bool whenUnlockedThisDeviceOnly) = 0;
  // Removes the item; itemNotFound when there is none.
  virtual KeychainCallResult remove(const KeychainItemAddress& address) = 0;
  // Does ahead of time, where the platform allows it, the work a first batch
  // read of the service's items would begin with; reads nothing secret and
  // reports nothing (the reads report their own failures).
  virtual void prepare(const std::string& /*service*/, bool /*dataProtection*/) {}
};

}  // namespace vostrand
