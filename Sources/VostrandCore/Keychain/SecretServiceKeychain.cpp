#include "VostrandCore/Keychain/SecretServiceKeychain.h"

// The object-path calls save a round trip per item over the proxy objects.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "VostrandCore/Keychain/KeychainError.h"

// A Secret Service proxy that never lets the service prompt. libsecret runs a
// prompt whenever the service returns one (to unlock, to confirm, to create a
// collection); this subclass answers every such request with "locked" instead.
typedef struct {
  SecretService parent;
} PelmoraNoPromptService;

typedef struct {
  SecretServiceClass parent_class;
} PelmoraNoPromptServiceClass;

G_DEFINE_TYPE(PelmoraNoPromptService, pelmora_no_prompt_service, SECRET_TYPE_SERVICE)

namespace {

constexpr const char* promptRefused = "The Secret Service asked for a prompt; the keychain is locked.";

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
  g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, promptRefused);
  return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer userData) {
  GTask* task = g_task_new(self, cancellable, callback, userData);
  g_task_return_new_error(task, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s", promptRefused);
  g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace

static void pelmora_no_prompt_service_init(PelmoraNoPromptService*) {}

static void pelmora_no_prompt_service_class_init(PelmoraNoPromptServiceClass* klass) {
  SecretServiceClass* serviceClass = &klass->parent_class;
  serviceClass->prompt_sync = refusePromptSync;
  serviceClass->prompt_async = refusePromptAsync;
  serviceClass->prompt_finish = refusePromptFinish;
}

namespace vostrand {

namespace {

SecretSchema makeSchema(const char* name) {
  SecretSchema s{};
  s.name = name;
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = SecretSchemaAttribute{"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

// Items of ordinary stores, and the separate items of stores that ask for data
// protection. The schema name takes part in every search, which keeps the two
// sides apart.
const SecretSchema* schemaFor(bool dataProtection) {
  static const SecretSchema ordinary = makeSchema("org.pelmora.GenericPassword");
  static const SecretSchema dataProtected = makeSchema("org.pelmora.GenericPassword.DataProtection");
  return dataProtection ? &dataProtected : &ordinary;
}

struct ErrorHolder {
  GError* error = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() { g_clear_error(&error); }
  GError** out() {
    g_clear_error(&error);
    return &error;
  }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const KeychainItemAddress& address)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strdup(address.service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(address.account.c_str()));
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
};

KeychainCallResult outcome(std::int32_t status, std::string message = {}) { return {status, std::move(message)}; }

// Set when a call failed in a way that may mean the service or its session is
// gone (the daemon restarted, the bus closed); the connection is then opened
// afresh at the next call. Guarded by serviceMutex, like the service itself.
bool serviceBroken = false;

// The status for a failed call.
KeychainCallResult fromError(GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
    return outcome(KeychainStatus::interactionNotAllowed);
  if (g_dbus_error_is_remote_error(error)) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    const std::string name = remote ? remote : "";
    g_free(remote);
    if (name == "org.freedesktop.Secret.Error.IsLocked") return outcome(KeychainStatus::interactionNotAllowed);
    g_dbus_error_strip_remote_error(error);
  }
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED)) {
    return outcome(KeychainStatus::authFailed);
  }
  serviceBroken = true;
  return outcome(KeychainStatus::serviceFailure, error->message ? error->message : "");
}

bool validAddress(const KeychainItemAddress& address) {
  // Attribute values travel as D-Bus strings, which must be UTF-8 without NUL.
  auto valid = [](const std::string& text) {
    return text.find('\0') == std::string::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  };
  return valid(address.service) && valid(address.account);
}

enum class DefaultCollection { unlocked, locked, absent };

// libsecret's sync calls all share one service proxy; one lock around every call
// keeps them from meeting on it from several threads.
std::mutex serviceMutex;
SecretService* openService = nullptr;

// The service, opened when needed. A failure leaves `service` empty and the
// status to report in `failure`.
class Connection {
 public:
  Connection() {
    ErrorHolder error;
    if (openService == nullptr) {
      openService = secret_service_open_sync(pelmora_no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                             nullptr, error.out());
      if (openService == nullptr) {
        failure = fromError(error.error);
        return;
      }
    }
    service = openService;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (serviceBroken) g_clear_object(&openService);
    serviceBroken = false;
  }

  bool ok() const { return service != nullptr; }

  // Asks the service for the default collection's state now (never a cached
  // property). False with `failure` set when the service cannot answer.
  bool readDefaultState() {
    ErrorHolder error;
    if (queryDefaultState(error)) return true;
    failure = fromError(error.error);
    return false;
  }

  // What a search that found nothing means: no item in an unlocked keychain,
  // or a locked keychain, which answers every search with nothing.
  KeychainCallResult nothingFound() {
    if (!readDefaultState()) return failure;
    if (state == DefaultCollection::locked) return outcome(KeychainStatus::interactionNotAllowed);
    return outcome(KeychainStatus::itemNotFound);
  }

  // The items that match, unlocked and locked. False with `failure` set when the
  // search fails.
  bool search(const KeychainItemAddress& address, gchar*** unlocked, gchar*** locked) {
    Attributes attributes(address);
    ErrorHolder error;
    if (secret_service_search_for_dbus_paths_sync(service, schemaFor(address.dataProtection), attributes.table, nullptr,
                                                  unlocked, locked, error.out())) {
      return true;
    }
    failure = fromError(error.error);
    return false;
  }

  SecretService* service = nullptr;
  DefaultCollection state = DefaultCollection::absent;
  std::string defaultPath;
  KeychainCallResult failure;

 private:
  bool queryDefaultState(ErrorHolder& error) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    const gchar* name = g_dbus_proxy_get_name(proxy);
    GVariant* alias = g_dbus_connection_call_sync(
        bus, name, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    if (alias == nullptr) return false;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    defaultPath = path;
    g_variant_unref(alias);
    if (defaultPath == "/") {
      state = DefaultCollection::absent;
      return true;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, defaultPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Anything but a plain "false" counts as locked: guessing "unlocked" would
    // turn a locked keychain into one that seems empty.
    const bool locked = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    state = locked ? DefaultCollection::locked : DefaultCollection::unlocked;
    return true;
  }
};

struct Paths {
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  Paths() = default;
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;
  ~Paths() {
    g_strfreev(unlocked);
    g_strfreev(locked);
  }
  bool anyUnlocked() const { return unlocked != nullptr && unlocked[0] != nullptr; }
  bool anyLocked() const { return locked != nullptr && locked[0] != nullptr; }
};

SecretValue* newValue(ByteView data) {
  static const char empty = 0;
  const char* bytes = data.empty() ? &empty : reinterpret_cast<const char*>(data.data());
  return secret_value_new(bytes, static_cast<gssize>(data.size()), "application/octet-stream");
}

const KeychainCallResult invalidAddress{KeychainStatus::serviceFailure, "The item name is not valid UTF-8 text."};
const KeychainCallResult noDefaultCollection{KeychainStatus::noDefaultCollection,
                                             "The Secret Service has no default collection."};

// Update and remove change every match, and only when every match can be
// changed: a locked one would need a prompt, so the whole call is refused.
// Runs `change` over the unlocked items' paths with the service lock held.
template <typename Change>
KeychainCallResult changeEveryMatch(const KeychainItemAddress& address, Change change) {
  if (!validAddress(address)) return invalidAddress;
  std::lock_guard guard(serviceMutex);
  Connection connection;
  if (!connection.ok()) return connection.failure;

  Paths paths;
  if (!connection.search(address, &paths.unlocked, &paths.locked)) return connection.failure;
  if (paths.anyLocked()) return outcome(KeychainStatus::interactionNotAllowed);
  if (!paths.anyUnlocked()) return connection.nothingFound();
  return change(connection.service, paths.unlocked);
}

}  // namespace

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::shared() {
  static const std::shared_ptr<SecretServiceKeychain> instance(new SecretServiceKeychain());
  return instance;
}

KeychainBackend::CopyResult SecretServiceKeychain::copyMatching(const KeychainItemAddress& address) {
  auto failed = [](const KeychainCallResult& result) {
    return CopyResult{result.status, result.message, std::nullopt};
  };
  if (!validAddress(address)) return failed(invalidAddress);
  std::lock_guard guard(serviceMutex);
  Connection connection;
  if (!connection.ok()) return failed(connection.failure);

  Paths paths;
  if (!connection.search(address, &paths.unlocked, &paths.locked)) return failed(connection.failure);
  if (!paths.anyUnlocked()) {
    if (paths.anyLocked()) return failed(outcome(KeychainStatus::interactionNotAllowed));
    return failed(connection.nothingFound());
  }

  ErrorHolder error;
  SecretValue* value =
      secret_service_get_secret_for_dbus_path_sync(connection.service, paths.unlocked[0], nullptr, error.out());
  if (error.error != nullptr) return failed(fromError(error.error));
  if (value == nullptr) return {KeychainStatus::success, {}, std::nullopt};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  Bytes data(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
  secret_value_unref(value);
  return {KeychainStatus::success, {}, std::move(data)};
}

KeychainCallResult SecretServiceKeychain::update(const KeychainItemAddress& address, ByteView data) {
  return changeEveryMatch(address, [data](SecretService* service, gchar** unlocked) -> KeychainCallResult {
    ErrorHolder error;
    SecretValue* value = newValue(data);
    for (gchar** path = unlocked; *path != nullptr; ++path) {
      SecretItem* item = secret_item_new_for_dbus_path_sync(service, *path, SECRET_ITEM_NONE, nullptr, error.out());
      const bool stored = item != nullptr && secret_item_set_secret_sync(item, value, nullptr, error.out());
      if (item != nullptr) g_object_unref(item);
      if (!stored) {
        secret_value_unref(value);
        return error.error != nullptr ? fromError(error.error) : outcome(KeychainStatus::serviceFailure);
      }
    }
    secret_value_unref(value);
    return outcome(KeychainStatus::success);
  });
}

KeychainCallResult SecretServiceKeychain::add(const KeychainItemAddress& address, ByteView data,
                                              bool /*whenUnlockedThisDeviceOnly*/) {
  // Secret Service items are readable only while their collection is unlocked
  // and never leave the machine, which is what the accessibility class asks for.
  if (!validAddress(address)) return invalidAddress;
  std::lock_guard guard(serviceMutex);
  Connection connection;
  if (!connection.ok()) return connection.failure;
  if (!connection.readDefaultState()) return connection.failure;
  if (connection.state == DefaultCollection::locked) return outcome(KeychainStatus::interactionNotAllowed);
  // Without a default collection the service would have to ask the user to
  // create one; that is a prompt, so refuse.
  if (connection.state == DefaultCollection::absent) return noDefaultCollection;

  ErrorHolder error;
  SecretCollection* collection = secret_collection_new_for_dbus_path_sync(
      connection.service, connection.defaultPath.c_str(), SECRET_COLLECTION_NONE, nullptr, error.out());
  if (collection == nullptr) return error.error != nullptr ? fromError(error.error) : noDefaultCollection;
  Attributes attributes(address);
  SecretValue* value = newValue(data);
  const std::string label = address.service + ": " + address.account;
  SecretItem* item = secret_item_create_sync(collection, schemaFor(address.dataProtection), attributes.table,
                                             label.c_str(), value, SECRET_ITEM_CREATE_REPLACE, nullptr, error.out());
  secret_value_unref(value);
  g_object_unref(collection);
  if (item == nullptr) {
    if (error.error != nullptr) return fromError(error.error);
    return outcome(KeychainStatus::serviceFailure, "The Secret Service did not create the item.");
  }
  g_object_unref(item);
  return outcome(KeychainStatus::success);
}

KeychainCallResult SecretServiceKeychain::remove(const KeychainItemAddress& address) {
  return changeEveryMatch(address, [](SecretService* service, gchar** unlocked) -> KeychainCallResult {
    ErrorHolder error;
    for (gchar** path = unlocked; *path != nullptr; ++path) {
      if (!secret_service_delete_item_dbus_path_sync(service, *path, nullptr, error.out())) {
        return error.error != nullptr ? fromError(error.error) : outcome(KeychainStatus::serviceFailure);
      }
    }
    return outcome(KeychainStatus::success);
  });
}

}  // namespace vostrand
