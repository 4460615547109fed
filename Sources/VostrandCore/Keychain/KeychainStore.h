#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Keychain/KeychainBackend.h"
#include "VostrandCore/Keychain/KeychainError.h"

namespace vostrand {

// Generic-password items addressed by the store's service and an item name.
// Item contents are opaque bytes. The store keeps no cache and takes no lock:
// callers that read, change and write several items serialise themselves.
// Copies share the backend and may be used from any thread.
class KeychainStore {
 public:
  // A store over the user's Secret Service.
  KeychainStore(std::string service, bool useDataProtection);
  // A store over the given backend (tests inject faults this way).
  KeychainStore(std::string service, bool useDataProtection, std::shared_ptr<KeychainBackend> backend);

  const std::string& service() const { return service_; }
  bool useDataProtection() const { return useDataProtection_; }

  // The item's data, or none when no such item exists. Throws KeychainError.
  std::optional<Bytes> read(std::string_view key, bool isProtected) const;

  // One item's part of readEach: what read() returns for it, or the error it throws.
  class ItemRead {
   public:
    explicit ItemRead(std::optional<Bytes> data) : data_(std::move(data)) {}
    explicit ItemRead(KeychainError error) : error_(std::move(error)) {}
    // The data or none; throws the item's KeychainError.
    std::optional<Bytes> take() &&;

   private:
    std::optional<Bytes> data_;
    std::optional<KeychainError> error_;
  };
  // Several items at once, in the order of `keys`, with read()'s result or
  // error for each. Throws nothing itself.
  std::vector<ItemRead> readEach(const std::vector<std::string>& keys, bool isProtected) const;
  // readEach, reading the data only of the items whose `withData` entry is
  // true; each other item comes back with empty data when it is there (none
  // when it is not, its error when it cannot be read), and its secret is never
  // fetched.
  std::vector<ItemRead> readEach(const std::vector<std::string>& keys, bool isProtected,
                                 const std::vector<bool>& withData) const;
  // Readies the platform for a first readEach of this store's items (see
  // KeychainBackend::prepare); reads no item, throws nothing.
  void prepare(bool isProtected) const;
  // Replaces the data of the item, or creates it. Throws KeychainError.
  void write(ByteView data, std::string_view key, bool isProtected) const;
  // Removes the item; a missing item is success. Throws KeychainError.
  void deleteItem(std::string_view key, bool isProtected) const;

 private:
  // The base address of an item, built afresh for every call.
  KeychainItemAddress query(std::string_view key, bool isProtected) const;

  std::string service_;
  bool useDataProtection_;
  std::shared_ptr<KeychainBackend> backend_;
};

}  // namespace vostrand
