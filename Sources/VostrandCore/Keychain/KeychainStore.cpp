/*
 * Turns each key into an item address under the store's service and hands every operation to the
 * backend, which is the shared Secret Service keychain unless one is passed in. The backend's
 * status codes become results or thrown KeychainError values. Single reads throw at once, while
 * batch reads keep each item's error in its ItemRead until take() is called. A write tries an
 * update first and creates the item only when none exists. Deleting an absent item counts as
 * success.
 */
#include "VostrandCore/Keychain/KeychainStore.h"

#include "VostrandCore/Keychain/SecretServiceKeychain.h"

namespace vostrand {

KeychainStore::KeychainStore(std::string service, bool useDataProtection)
    : KeychainStore(std::move(service), useDataProtection, SecretServiceKeychain::shared()) {}

KeychainStore::KeychainStore(std::string service, bool useDataProtection, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), useDataProtection_(useDataProtection), backend_(std::move(backend)) {}

KeychainItemAddress KeychainStore::query(std::string_view key, bool isProtected) const {
  // The item goes on the data-protection side only when the key asks for it and the store was
  // built with it; otherwise protected keys sit among the ordinary items.
  return KeychainItemAddress{service_, std::string(key), isProtected && useDataProtection_};
}

namespace {

// Success without data means the item exists but cannot be read, itemNotFound means no item
// (nullopt), and any other status becomes a status error carrying the platform's message.
KeychainStore::ItemRead itemRead(KeychainBackend::CopyResult&& result) {
  if (result.status == KeychainStatus::success) {
    if (!result.data) return KeychainStore::ItemRead(KeychainError::unreadable());
    return KeychainStore::ItemRead(std::move(result.data));
  }
  if (result.status == KeychainStatus::itemNotFound) return KeychainStore::ItemRead(std::nullopt);
  return KeychainStore::ItemRead(KeychainError::withStatus(result.status, result.message));
}

}  // namespace

// Rethrows a stored error, so in a batch one failing item does not stop reading the others.
std::optional<Bytes> KeychainStore::ItemRead::take() && {
  if (error_) throw *error_;
  return std::move(data_);
}

std::optional<Bytes> KeychainStore::read(std::string_view key, bool isProtected) const {
  return itemRead(backend_->copyMatching(query(key, isProtected))).take();
}

std::vector<KeychainStore::ItemRead> KeychainStore::readEach(const std::vector<std::string>& keys,
                                                             bool isProtected) const {
  return readEach(keys, isProtected, {});
}

std::vector<KeychainStore::ItemRead> KeychainStore::readEach(const std::vector<std::string>& keys, bool isProtected,
                                                             const std::vector<bool>& withData) const {
  std::vector<KeychainItemAddress> addresses;
  addresses.reserve(keys.size());
  for (const std::string& key : keys) addresses.push_back(query(key, isProtected));
  // An empty withData fetches the data of every item.
  std::vector<KeychainBackend::CopyResult> results = backend_->copyEachMatching(addresses, withData);
  std::vector<ItemRead> reads;
  reads.reserve(results.size());
  for (KeychainBackend::CopyResult& result : results) reads.push_back(itemRead(std::move(result)));
  return reads;
}

void KeychainStore::prepare(bool isProtected) const {
  backend_->prepare(service_, isProtected && useDataProtection_);
}

void KeychainStore::write(ByteView data, std::string_view key, bool isProtected) const {
  const KeychainItemAddress address = query(key, isProtected);
  KeychainCallResult updated = backend_->update(address, data);
  if (updated.status == KeychainStatus::success) return;
  // Failures other than a missing item throw here without trying to create it.
  if (updated.status != KeychainStatus::itemNotFound) throw KeychainError::withStatus(updated.status, updated.message);
  // The accessibility class is chosen only when the item is created; an update
  // never changes it.
  KeychainCallResult added = backend_->add(address, data, address.dataProtection);
  if (added.status != KeychainStatus::success) throw KeychainError::withStatus(added.status, added.message);
}

void KeychainStore::deleteItem(std::string_view key, bool isProtected) const {
  KeychainCallResult result = backend_->remove(query(key, isProtected));
  // Removing an item that is already gone is not an error, so deleting twice is harmless.
  if (result.status == KeychainStatus::success || result.status == KeychainStatus::itemNotFound) return;
  throw KeychainError::withStatus(result.status, result.message);
}

}  // namespace vostrand
