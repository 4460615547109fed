/*
 * Test helpers that read and change the session's Secret Service directly, without the vault code,
 * so tests can see what was really stored and set up hard cases. Most public functions get
 * libsecret's shared service proxy from service(), work on it, and release their reference before
 * returning or throwing. Items are recognised by the `service` attribute plus the `xdg:schema` and
 * `account` attributes that ordinarySchema() writes. Calls libsecret has no wrapper for go through
 * call(), which reports trouble in a `failure` string instead of throwing. LockedCollection builds
 * a password-protected second collection holding one item, locks it, can make the daemon reload it
 * from disk or unlock it, and deletes it when destroyed; the last functions stop and start the
 * keyring daemon itself.
 */
#include "VostrandCore/Keychain/SecretServiceInspector.h"

// A collection made here is known by its path alone, which only libsecret's
// unstable API takes.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "VostrandCore/Foundation/UUID.h"

namespace pelmora::testing {

namespace fs = std::filesystem;

namespace {

// Returns libsecret's shared service with a session already open; the caller owns one reference
// and must g_object_unref it. Throws std::runtime_error when no service answers.
SecretService* service() {
  GError* error = nullptr;
  SecretService* found = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (found == nullptr) {
    std::string message = error ? error->message : "no Secret Service";
    g_clear_error(&error);
    throw std::runtime_error("Secret Service: " + message);
  }
  return found;
}

// Password of every collection LockedCollection makes; the constructor and unlock() must use the
// same text.
constexpr char secondCollectionPassword[] = "second-collection";

// SECRET_SEARCH_ALL returns every matching item, locked or not, rather than the first one. The
// table borrows its strings, so `serviceName` must outlive the search. The caller frees the list
// with g_list_free_full(..., g_object_unref).
GList* itemsOf(SecretService* secrets, const std::string& serviceName, SecretSearchFlags flags) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(secrets, nullptr, attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("search: " + message);
  }
  return items;
}

// Raw D-Bus call to the bus name behind `proxy`, with the default timeout. The floating
// `arguments` is consumed. The reply must match `replyType`. On failure it returns null and sets
// `failure`; on success `failure` is left as it was, so an earlier message is kept.
GVariant* call(GDBusProxy* proxy, const char* path, const char* interface, const char* method, GVariant* arguments,
               const char* replyType, std::string& failure) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
                                                interface, method, arguments, G_VARIANT_TYPE(replyType),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    failure = error ? error->message : "call failed";
    g_clear_error(&error);
  }
  return reply;
}

// Unlocks the collection at `path` with its password through gnome-keyring's
// own call for it, which shows no prompt.
void unlockWithPassword(GDBusProxy* proxy, const std::string& path, const std::string& password,
                        std::string& failure) {
  // The password travels in a session of our own without encryption.
  GVariant* opened = call(proxy, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", failure);
  // `failure` already holds the OpenSession error.
  if (opened == nullptr) return;
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  // `session` points into `opened`, so `opened` is released only after the last call. `output` is
  // an owned reference and needs its own unref.
  g_variant_get(opened, "(v&o)", &output, &session);
  // Secret struct of (session, parameters, value, content type). A "plain" session has empty
  // parameters and carries the password bytes as they are.
  GVariant* master =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
  GVariant* reply = call(proxy, g_dbus_proxy_get_object_path(proxy),
                         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", path.c_str(), master), "()", failure);
  if (reply != nullptr) g_variant_unref(reply);
  g_variant_unref(output);
  g_variant_unref(opened);
}

// Built once. Its name becomes the `xdg:schema` attribute that secretServiceItems and
// renameSecretServiceItem filter on. The zeroed entry after the two attributes ends libsecret's
// attribute list.
const SecretSchema& ordinarySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.pelmora.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = SecretSchemaAttribute{"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Creates the item in `collection` without replacing one of the same name.
void createItem(SecretCollection* collection, const std::string& serviceName, const std::string& account,
                const vostrand::Bytes& data) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  // Gives secret_value_new a valid address when `data` is empty; its length is still 0.
  static const char empty = 0;
  SecretValue* value = secret_value_new(data.empty() ? &empty : reinterpret_cast<const char*>(data.data()),
                                        static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  // SECRET_ITEM_CREATE_NONE keeps any item with the same attributes, so this can add a second copy
  // beside it. The account doubles as the label.
  SecretItem* item = secret_item_create_sync(collection, &ordinarySchema(), attributes, account.c_str(), value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (item == nullptr) {
    std::string message = error ? error->message : "no item";
    g_clear_error(&error);
    throw std::runtime_error("create item: " + message);
  }
  g_object_unref(item);
}

// Empty on a failed call. The service answers "/" when no default alias is set, so callers reject
// both.
std::string defaultPath(GDBusProxy* proxy, std::string& failure) {
  GVariant* reply = call(proxy, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "ReadAlias",
                         g_variant_new("(s)", "default"), "(o)", failure);
  if (reply == nullptr) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string result = path;
  g_variant_unref(reply);
  return result;
}

// The attributes of the first item of a collection, as the service prints them.
std::string itemAttributes(GDBusProxy* proxy, const std::string& collection, std::string& failure) {
  // The Items property holds the collection's item paths; only the first one is read.
  GVariant* items = call(proxy, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Items"), "(v)", failure);
  if (items == nullptr) return {};
  GVariant* paths = nullptr;
  g_variant_get(items, "(v)", &paths);
  const gchar* item = nullptr;
  // With no items `reply` stays null, and the result is empty with `failure` unchanged.
  if (g_variant_n_children(paths) > 0) g_variant_get_child(paths, 0, "&o", &item);
  GVariant* reply = item == nullptr ? nullptr
                                    : call(proxy, item, "org.freedesktop.DBus.Properties", "Get",
                                           g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), "(v)",
                                           failure);
  std::string attributes;
  if (reply != nullptr) {
    // Printed without type annotations; loadAgainFromItsFile only searches this text for a marker.
    gchar* text = g_variant_print(reply, FALSE);
    attributes = text;
    g_free(text);
    g_variant_unref(reply);
  }
  g_variant_unref(paths);
  g_variant_unref(items);
  return attributes;
}

}  // namespace

// Only checks that the variable is set and non-empty; it does not connect.
bool sessionBusAvailable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// A fresh UUID on each call keeps one test's items apart from other tests and from leftovers.
std::string uniqueTestService() { return "org.pelmora.Pelmora.tests." + vostrand::UUID::random().uuidString(); }

// Maps account to secret. A locked item yields no secret and maps to empty bytes. When two items
// share an account, the later one in the list wins.
std::map<std::string, vostrand::Bytes> secretServiceItems(const std::string& serviceName) {
  SecretService* secrets = service();
  GList* items = itemsOf(secrets, serviceName, SECRET_SEARCH_LOAD_SECRETS);
  std::map<std::string, vostrand::Bytes> found;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    GHashTable* attributes = secret_item_get_attributes(item);
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
    const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
    if (schema != nullptr && std::string(schema) == "org.pelmora.GenericPassword" && account != nullptr) {
      vostrand::Bytes data;
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        data.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                    reinterpret_cast<const std::uint8_t*>(bytes) + length);
        secret_value_unref(value);
      }
      found[account] = std::move(data);
    }
    // secret_item_get_attributes returned a new reference.
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(secrets);
  return found;
}

std::map<std::string, std::string> secretServiceItemPaths(const std::string& serviceName) {
  // Plain calls to whichever daemon owns the name now: libsecret's shared
  // service keeps addressing the one it first met.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The connection error is dropped; only this message is thrown.
  if (bus == nullptr) throw std::runtime_error("no session bus");
  // Releases `bus` before throwing, so the caller's error paths must not release it again.
  auto callService = [&](const char* path, const char* interface, const char* method, GVariant* arguments,
                         const char* replyType) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                    G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      std::string message = error ? error->message : "call failed";
      g_clear_error(&error);
      g_object_unref(bus);
      throw std::runtime_error(std::string(method) + ": " + message);
    }
    return reply;
  };
  // The reply holds the unlocked paths, then the locked ones. Only the unlocked ones are read, so
  // items in a locked collection are left out.
  GVariant* searched =
      callService("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                  g_variant_new_parsed("({'service': %s, 'xdg:schema': 'org.pelmora.GenericPassword'},)",
                                       serviceName.c_str()),
                  "(aoao)");
  GVariant* unlocked = g_variant_get_child_value(searched, 0);
  g_variant_unref(searched);
  std::map<std::string, std::string> found;
  GVariantIter paths;
  g_variant_iter_init(&paths, unlocked);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&paths, "&o", &path)) {
    GVariant* reply = nullptr;
    try {
      reply = callService(path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), "(v)");
    } catch (...) {
      // `bus` was already released inside callService.
      g_variant_unref(unlocked);
      throw;
    }
    GVariant* attributes = nullptr;
    g_variant_get(reply, "(v)", &attributes);
    const gchar* account = nullptr;
    // Items without an account are skipped. For a duplicate account, the path read last wins.
    if (g_variant_lookup(attributes, "account", "&s", &account)) found[account] = path;
    g_variant_unref(attributes);
    g_variant_unref(reply);
  }
  g_variant_unref(unlocked);
  g_object_unref(bus);
  return found;
}

// Keyed by object path, so every copy with the same service and account shows up. Only copies
// whose secret could be read are listed.
std::map<std::string, vostrand::Bytes> secretServiceCopies(const std::string& serviceName, const std::string& account) {
  SecretService* secrets = service();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      secrets, nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (error != nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("search: " + message);
  }
  std::map<std::string, vostrand::Bytes> found;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      found[g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))] = vostrand::Bytes(
          reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

// Delete errors are dropped, so one item that cannot be removed does not stop the rest.
void removeSecretServiceItems(const std::string& serviceName) {
  SecretService* secrets = service();
  GList* items = itemsOf(secrets, serviceName, SECRET_SEARCH_NONE);
  for (GList* node = items; node != nullptr; node = node->next) {
    secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, nullptr);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(secrets);
}

// Returns an empty text on success, "no such item" when nothing matches, or the service's error.
// Every match is renamed, and the result reflects the last match.
std::string renameSecretServiceItem(const std::string& serviceName, const std::string& account,
                                    const std::string& newAccount) {
  SecretService* secrets = service();
  GList* items = itemsOf(secrets, serviceName, SECRET_SEARCH_NONE);
  std::string failure = "no such item";
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    GHashTable* attributes = secret_item_get_attributes(item);
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
    const auto* name = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
    if (schema != nullptr && std::string(schema) == "org.pelmora.GenericPassword" && name != nullptr &&
        account == name) {
      // A full copy with owned strings, because setting attributes replaces the whole set.
      // Renaming account "a" to "b" keeps `service` and `xdg:schema` as they were.
      GHashTable* renamed = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
      GHashTableIter iter;
      gpointer key = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iter, attributes);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        g_hash_table_insert(renamed, g_strdup(static_cast<const char*>(key)), g_strdup(static_cast<const char*>(value)));
      }
      // `replace` also frees the key and value it displaces through the table's g_free hooks.
      g_hash_table_replace(renamed, g_strdup("account"), g_strdup(newAccount.c_str()));
      GError* error = nullptr;
      const bool set = secret_item_set_attributes_sync(item, nullptr, renamed, nullptr, &error);
      g_hash_table_unref(renamed);
      if (set) {
        failure.clear();
      } else {
        failure = error ? error->message : "could not set the attributes";
        g_clear_error(&error);
      }
    }
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(secrets);
  return failure;
}

// Makes a same-named duplicate in the default collection; createItem does not replace the item
// already there.
void addItemBeside(const std::string& serviceName, const std::string& account, const vostrand::Bytes& data) {
  SecretService* secrets = service();
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(secrets, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(secrets);
  if (collection == nullptr) {
    std::string message = error ? error->message : "no default collection";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  try {
    createItem(collection, serviceName, account, data);
  } catch (...) {
    g_object_unref(collection);
    throw;
  }
  g_object_unref(collection);
}

// Steps run in order: open a plain session, create the collection with its password
// (gnome-keyring's call shows no prompt), open it in libsecret by path, add the item, lock it.
// Each failure throws through `fail`, which releases `secrets`.
LockedCollection::LockedCollection(const std::string& serviceName, const std::string& account,
                                   const vostrand::Bytes& data)
    : label_(vostrand::UUID::random().uuidString()) {
  SecretService* secrets = service();
  auto* proxy = G_DBUS_PROXY(secrets);
  std::string failure;
  auto fail = [&](const std::string& step) {
    g_object_unref(secrets);
    throw std::runtime_error(step + ": " + failure);
  };
  // The password travels in a session of our own without encryption.
  GVariant* opened = call(proxy, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", failure);
  if (opened == nullptr) fail("OpenSession");
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(("pelmora-test " + label_).c_str()));
  GVariant* master = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secondCollectionPassword, sizeof secondCollectionPassword - 1, 1),
      "text/plain");
  GVariant* created = call(proxy, g_dbus_proxy_get_object_path(proxy),
                           "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
                           g_variant_new("(a{sv}@(oayays))", &properties, master), "(o)", failure);
  // The session is needed only up to the create call.
  g_variant_unref(output);
  g_variant_unref(opened);
  if (created == nullptr) fail("CreateWithMasterPassword");
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  path_ = path;
  g_variant_unref(created);

  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_new_for_dbus_path_sync(secrets, path_.c_str(), SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) {
    failure = error ? error->message : "no collection";
    g_clear_error(&error);
    fail("collection");
  }
  try {
    createItem(collection, serviceName, account, data);
  } catch (const std::exception& problem) {
    g_object_unref(collection);
    failure = problem.what();
    fail("item");
  }
  g_object_unref(collection);
  // The "^ao" format needs a null-terminated array of strings.
  const gchar* objects[] = {path_.c_str(), nullptr};
  GVariant* locked = call(proxy, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "Lock",
                          g_variant_new("(^ao)", objects), "(aoo)", failure);
  if (locked == nullptr) fail("Lock");
  g_variant_unref(locked);
  g_object_unref(secrets);
}

void LockedCollection::loadAgainFromItsFile() {
  // The service looks at its keyrings folder again when the folder's time
  // (in whole seconds) changed since it last looked, at its next call, and
  // loads again each file whose time changed. Other tests writing their items
  // set the folder's time as well, and may set it back to the second the
  // service last saw: the folder's time is set again until the service has
  // looked.
  const fs::path folder = fs::path(g_get_user_data_dir()) / "keyrings";
  // Static, so each new time lies further ahead than any set before: first file now+11s, then
  // folder now+12s, next attempt now+13s. A whole-second time therefore never repeats one the
  // service saw.
  static int step = 0;
  auto later = [] { return fs::file_time_type::clock::now() + std::chrono::seconds(10 + ++step); };
  bool touched = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Only the file whose name contains this collection's label is touched.
    if (entry.path().filename().string().find(label_) == std::string::npos) continue;
    fs::last_write_time(entry.path(), later());
    touched = true;
  }
  // Throwing here keeps the loop below from waiting on a file that is not there.
  if (!touched) throw std::runtime_error("no keyring file for " + label_);

  SecretService* secrets = service();
  auto* proxy = G_DBUS_PROXY(secrets);
  std::string failure;
  std::string attributes;
  // Up to 20 rounds, each moving the folder's time and then sending a throwaway search, so the
  // service gets a call that makes it look at the folder again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::last_write_time(folder, later());
    GVariant* searched =
        call(proxy, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "SearchItems",
             g_variant_new_parsed("({'pelmora-test': %s},)", label_.c_str()), "(aoao)", failure);
    if (searched != nullptr) g_variant_unref(searched);
    attributes = itemAttributes(proxy, path_, failure);
    // Loaded from its file while locked, the item holds hashes of its attributes only.
    if (attributes.find("gkr:compat:hashed:") != std::string::npos) break;
  }
  g_object_unref(secrets);
  // `failure` holds the last call error, if any, to explain the timeout.
  if (attributes.find("gkr:compat:hashed:") == std::string::npos) {
    throw std::runtime_error("the service did not load the collection again: " + attributes + failure);
  }
}

// Uses gnome-keyring's password call, so no prompt appears.
void LockedCollection::unlock() {
  SecretService* secrets = service();
  std::string failure;
  unlockWithPassword(G_DBUS_PROXY(secrets), path_, secondCollectionPassword, failure);
  g_object_unref(secrets);
  if (!failure.empty()) throw std::runtime_error("unlock " + path_ + ": " + failure);
}

// Deletes the collection by path; the prompt path in the reply is ignored. Errors are swallowed so
// the destructor never throws.
LockedCollection::~LockedCollection() {
  try {
    SecretService* secrets = service();
    std::string failure;
    GVariant* reply = call(G_DBUS_PROXY(secrets), path_.c_str(), "org.freedesktop.Secret.Collection", "Delete",
                           nullptr, "(o)", failure);
    if (reply != nullptr) g_variant_unref(reply);
    g_object_unref(secrets);
  } catch (...) {
    // The test's keyring goes with its home directory.
  }
}

namespace {

// Runs `act` on the default collection (its path) through the service's
// proxy; what went wrong, or an empty text.
std::string onDefaultCollection(
    const std::function<void(GDBusProxy* proxy, const std::string& path, std::string& failure)>& act) {
  // Returns an empty text on success. A missing default alias without a call error gives "no
  // default collection".
  SecretService* secrets = service();
  auto* proxy = G_DBUS_PROXY(secrets);
  std::string failure;
  const std::string path = defaultPath(proxy, failure);
  if (path.empty() || path == "/") {
    g_object_unref(secrets);
    return failure.empty() ? "no default collection" : failure;
  }
  act(proxy, path, failure);
  g_object_unref(secrets);
  return failure;
}

}  // namespace

// Empty text on success, otherwise why it could not lock.
std::string lockDefaultCollection() {
  return onDefaultCollection([](GDBusProxy* proxy, const std::string& path, std::string& failure) {
    const gchar* objects[] = {path.c_str(), nullptr};
    GVariant* reply = call(proxy, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(^ao)", objects), "(aoo)", failure);
    if (reply != nullptr) g_variant_unref(reply);
  });
}

// False when there is no default collection. Throws when any call failed, including ReadAlias.
bool defaultCollectionLocked() {
  SecretService* secrets = service();
  auto* proxy = G_DBUS_PROXY(secrets);
  std::string failure;
  const std::string path = defaultPath(proxy, failure);
  bool locked = false;
  if (!path.empty() && path != "/") {
    GVariant* reply = call(proxy, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", failure);
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      // The property is read as a boolean inside its variant.
      locked = g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
  }
  g_object_unref(secrets);
  if (!failure.empty()) throw std::runtime_error("Locked: " + failure);
  return locked;
}

// Empty text on success, otherwise why it could not unlock.
std::string unlockDefaultCollection(const std::string& password) {
  return onDefaultCollection([&](GDBusProxy* proxy, const std::string& path, std::string& failure) {
    unlockWithPassword(proxy, path, password, failure);
  });
}

// Finds the PID that owns org.freedesktop.secrets and sends SIGTERM. Then it probes with signal 0
// every 25 ms, up to 200 times (5 s). It is true only once that process can no longer be
// signalled.
bool stopKeyringDaemon() {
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
  return kill(static_cast<pid_t>(pid), 0) != 0;
}

bool startKeyringDaemon(const std::string& password) {
  // The password is written to the daemon's stdin, which --unlock reads. The environment lines it
  // prints are thrown away.
  FILE* daemon = popen("gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null", "w");
  if (daemon == nullptr) return false;
  std::fputs(password.c_str(), daemon);
  // pclose gives the raw wait status, which is 0 only on a normal exit with code 0.
  return pclose(daemon) == 0;
}

// The daemon is started only after the old one is confirmed gone.
bool restartKeyringDaemon(const std::string& password) { return stopKeyringDaemon() && startKeyringDaemon(password); }

}  // namespace pelmora::testing
