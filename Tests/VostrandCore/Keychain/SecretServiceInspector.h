#pragma once

#include <map>
#include <string>

#include "VostrandCore/Foundation/Bytes.h"

// Direct access to the test session's Secret Service, beside the code under
// test: to see every item a store left behind, to clean up, and to lock the
// default collection.
namespace pelmora::testing {

// True when a session bus is announced (the test command always provides one).
bool sessionBusAvailable();
constexpr const char* sessionBusSkipMessage =
    "needs the Secret Service on a session bus: run inside scripts/with-test-services.sh";

// A service name no other test uses, so tests may run side by side.
std::string uniqueTestService();

// Every ordinary item of `service`: item name → data.
std::map<std::string, vostrand::Bytes> secretServiceItems(const std::string& service);
// Removes every item of `service`, of either schema.
void removeSecretServiceItems(const std::string& service);
// Every ordinary item of `service`: item name → item path.
std::map<std::string, std::string> secretServiceItemPaths(const std::string& service);
// Every item `account` of `service` whose data the service gives now (those in
// unlocked collections), of either schema: item path → data.
std::map<std::string, vostrand::Bytes> secretServiceCopies(const std::string& service, const std::string& account);
// Gives the ordinary item `account` of `service` the item name `newAccount`, as
// another program could. Returns an empty text on success, else what went wrong.
std::string renameSecretServiceItem(const std::string& service, const std::string& account,
                                    const std::string& newAccount);

// Stores one more ordinary item `account` of `service` in the default
// collection, beside any item that already has that name, as another program
// could (the store itself replaces an item of the same name). Throws on failure.
void addItemBeside(const std::string& service, const std::string& account, const vostrand::Bytes& data);

// A collection beside the default one, holding the ordinary item `account` of
// `service`, and locked; deleted again when this goes. Made with gnome-keyring's
// own call for a collection with a given password, which needs no prompt.
// Throws when any step fails.
class LockedCollection {
 public:
  LockedCollection(const std::string& service, const std::string& account, const vostrand::Bytes& data);
  ~LockedCollection();
  LockedCollection(const LockedCollection&) = delete;
  LockedCollection& operator=(const LockedCollection&) = delete;

  // Makes the service load the collection again from its file, as it does at
  // login or when another program changed the file: locked, its item then
  // keeps only hashes of its attributes. Throws when the service did not.
  void loadAgainFromItsFile();
  // Unlocks the collection with its password, without a prompt. Throws when
  // the service did not.
  void unlock();
  // The collection's object path; its items' paths begin with it.
  const std::string& path() const { return path_; }

 private:
  std::string label_;
  std::string path_;
};

// Locks the default collection through the service's Lock method. Returns an
// empty text on success, else what went wrong.
std::string lockDefaultCollection();
// The default collection's Locked property as the service reports it now.
bool defaultCollectionLocked();
// Unlocks the default collection with its password, without a prompt, through
// gnome-keyring's own call for it. Returns an empty text on success, else what
// went wrong.
std::string unlockDefaultCollection(const std::string& password);
// Stops the gnome-keyring of this bus and waits until it has ended. False when
// it could not.
bool stopKeyringDaemon();
// Starts a gnome-keyring on this bus over the keyring files of XDG_DATA_HOME,
// unlocked with `password`. False when it did not start.
bool startKeyringDaemon(const std::string& password);
// The two above, one after the other.
bool restartKeyringDaemon(const std::string& password);

}  // namespace pelmora::testing
