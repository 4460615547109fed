#include "VostrandCore/Keychain/SecretServiceKeychain.h"

// The object-path calls save a round trip per item over the proxy objects.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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
  // Every item of a service.
  explicit Attributes(const std::string& service)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
  }
  explicit Attributes(const KeychainItemAddress& address) : Attributes(address.service) {
    g_hash_table_insert(table, g_strdup("account"), g_strdup(address.account.c_str()));
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
};

KeychainCallResult outcome(std::int32_t status, std::string message = {}) { return {status, std::move(message)}; }

bool validAddress(const KeychainItemAddress& address) {
  // Attribute values travel as D-Bus strings, which must be UTF-8 without NUL.
  auto valid = [](const std::string& text) {
    return text.find('\0') == std::string::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  };
  return valid(address.service) && valid(address.account);
}

// A failure that means the daemon behind the bus name is not the one that
// opened our session (it was restarted or replaced) or that the bus connection
// closed: the same call on a new connection can succeed. `remote` is the D-Bus
// error name of a remote error.
bool serviceGone(const GError* error, const std::string& remote) {
  if (remote == "org.freedesktop.Secret.Error.NoSession") return true;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return true;
      default:
        return false;
    }
  }
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// A failure that means no Secret Service is on the bus: none owns its name,
// and the bus has none to start or could not start the one it has.
bool noServiceOnTheBus(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

enum class DefaultCollection { unlocked, locked, absent };

// The process's one connection to the service: the proxy with its session
// (opened at first use, reopened only after a failure that may mean the
// service went away), the unique bus name of the daemon that holds the session,
// and the item names of the paths that batch reads have met. libsecret's sync
// calls all share the proxy; serviceMutex around every call keeps them from
// meeting on it from several threads, and guards everything here.
std::mutex serviceMutex;
SecretService* openService = nullptr;
std::string serviceOwner;
// Set when a call failed in a way that may mean the service or its session is
// gone; the connection is then opened afresh at the next call.
bool serviceBroken = false;

// The item name and service of an item path, as its attributes said when it
// was first met. Paths are never reused while a daemon runs; an item that
// changes or goes is dropped on the service's signal, and everything is
// forgotten when the daemon changes.
struct KnownItem {
  std::string service;
  std::string account;
};
std::unordered_map<std::string, KnownItem> knownItems;

// Where the service's item signals and the replies of pipelined calls arrive;
// drained while serviceMutex is held.
GMainContext* privateContext() {
  static GMainContext* context = g_main_context_new();
  return context;
}
guint itemSignals = 0;
GDBusConnection* itemSignalsBus = nullptr;

// An item that changed (its attributes, too) or went is asked about again when
// next met. A created one needs nothing: its path is new.
void forgetItem(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
                gpointer) {
  if (g_strcmp0(signal, "ItemCreated") == 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) return;
  const gchar* path = nullptr;
  g_variant_get(parameters, "(&o)", &path);
  knownItems.erase(path);
}

void drainPrivateContext() {
  while (g_main_context_iteration(privateContext(), FALSE)) {
  }
}

// From any sender: a signal can only make a path unknown, and an unknown path
// is simply asked about again.
void watchItems(SecretService* service) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  g_main_context_push_thread_default(privateContext());
  itemSignals = g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.Secret.Collection", nullptr, nullptr,
                                                   nullptr, G_DBUS_SIGNAL_FLAGS_NONE, forgetItem, nullptr, nullptr);
  g_main_context_pop_thread_default(privateContext());
  itemSignalsBus = G_DBUS_CONNECTION(g_object_ref(bus));
}

void closeService() {
  if (itemSignalsBus != nullptr) {
    g_dbus_connection_signal_unsubscribe(itemSignalsBus, itemSignals);
    g_clear_object(&itemSignalsBus);
    itemSignals = 0;
  }
  drainPrivateContext();
  g_clear_object(&openService);
  serviceOwner.clear();
  knownItems.clear();
}

// One use of the connection, under serviceMutex: opens the service when it is
// not open, and closes it afterwards when a call failed in a way that may mean
// it is gone (`gone()` then says whether to try once more on a new one). A
// failure to open leaves `service` empty and the status in `failure`.
class Connection {
 public:
  Connection() {
    drainPrivateContext();
    if (openService == nullptr) {
      ErrorHolder error;
      // Without a session bus there is no service to look for: said as such,
      // not as whatever the attempt to connect reported.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
      if (bus == nullptr) {
        failure = outcome(KeychainStatus::noSessionBus, error.error != nullptr ? error.error->message : "");
        return;
      }
      g_object_unref(bus);
      openService = secret_service_open_sync(pelmora_no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                             nullptr, error.out());
      if (openService == nullptr) {
        failure = fail(error.error);
        return;
      }
      gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(openService));
      serviceOwner = owner != nullptr ? owner : "";
      g_free(owner);
      watchItems(openService);
    }
    service = openService;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (serviceBroken) closeService();
    serviceBroken = false;
  }

  bool ok() const { return service != nullptr; }
  bool gone() const { return gone_; }

  // The status for a failed call.
  KeychainCallResult fail(GError* error) {
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
      return outcome(KeychainStatus::interactionNotAllowed);
    std::string name;
    if (g_dbus_error_is_remote_error(error)) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      name = remote ? remote : "";
      g_free(remote);
      if (name == "org.freedesktop.Secret.Error.IsLocked") return outcome(KeychainStatus::interactionNotAllowed);
      g_dbus_error_strip_remote_error(error);
    }
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED)) {
      return outcome(KeychainStatus::authFailed);
    }
    serviceBroken = true;
    if (serviceGone(error, name)) gone_ = true;
    const std::int32_t status =
        noServiceOnTheBus(error) ? KeychainStatus::noSecretService : KeychainStatus::serviceFailure;
    return outcome(status, error->message ? error->message : "");
  }

  // Asks the service for the default collection's state now (never a cached
  // property). False with `failure` set when the service cannot answer.
  bool readDefaultState() {
    ErrorHolder error;
    if (queryDefaultState(error)) return true;
    failure = fail(error.error);
    return false;
  }

  // What a search by our schema that found nothing for `attributes` means: no
  // item in an unlocked keychain, or a locked one. A locked default keychain
  // answers every search with nothing. A locked collection that the service
  // loaded from its file (at login, or when another program changed the file)
  // keeps only hashes of its items' attributes and files every item under a
  // generic schema, so its items match a search by service and name but never
  // one by our schema: taking that for "no item" would let the vault treat a
  // locked secret as missing and replace it.
  KeychainCallResult nothingFound(const Attributes& attributes) {
    if (!readDefaultState()) return failure;
    if (state == DefaultCollection::locked) return outcome(KeychainStatus::interactionNotAllowed);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ErrorHolder error;
    const bool searched = secret_service_search_for_dbus_paths_sync(service, nullptr, attributes.table, nullptr,
                                                                    &unlocked, &locked, error.out());
    const bool anyLocked = searched && locked != nullptr && locked[0] != nullptr;
    g_strfreev(unlocked);
    g_strfreev(locked);
    if (!searched) {
      failure = fail(error.error);
      return failure;
    }
    return outcome(anyLocked ? KeychainStatus::interactionNotAllowed : KeychainStatus::itemNotFound);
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
    failure = fail(error.error);
    return false;
  }

  KeychainBackend::CopyResult copy(const KeychainItemAddress& address);
  // Learns the item names of every unlocked item of the service.
  void learnService(const std::string& serviceName, bool dataProtection) {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    if (!ok() || !searchService(serviceName, schemaFor(dataProtection), unlocked, locked)) return;
    drainPrivateContext();
    std::unordered_map<std::string, KnownItem> items;
    learnItems(unlocked, items);
  }
  void copyEach(const std::string& serviceName, bool dataProtection, const std::vector<KeychainItemAddress>& addresses,
                const std::vector<bool>& withData, const std::vector<std::size_t>& wanted,
                std::vector<KeychainBackend::CopyResult>& results);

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

  bool searchService(const std::string& serviceName, const SecretSchema* schema, std::vector<std::string>& unlocked,
                     std::vector<std::string>& locked);
  bool learnItems(const std::vector<std::string>& paths, std::unordered_map<std::string, KnownItem>& items);

  bool gone_ = false;
};

// Runs `call` on the connection; when the call found the service gone, once
// more on a new connection.
template <typename Call>
auto recovering(Call call) {
  for (int attempt = 0;; ++attempt) {
    Connection connection;
    auto result = call(connection);
    if (!connection.gone() || attempt > 0) return result;
  }
}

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

KeychainBackend::CopyResult failed(const KeychainCallResult& result) {
  return KeychainBackend::CopyResult{result.status, result.message, std::nullopt};
}

Bytes bytesOf(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  return Bytes(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
}

KeychainBackend::CopyResult Connection::copy(const KeychainItemAddress& address) {
  if (!ok()) return failed(failure);
  Paths paths;
  if (!search(address, &paths.unlocked, &paths.locked)) return failed(failure);
  if (!paths.anyUnlocked()) {
    if (paths.anyLocked()) return failed(outcome(KeychainStatus::interactionNotAllowed));
    return failed(nothingFound(Attributes(address)));
  }

  ErrorHolder error;
  SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service, paths.unlocked[0], nullptr, error.out());
  if (error.error != nullptr) return failed(fail(error.error));
  if (value == nullptr) return {KeychainStatus::success, {}, std::nullopt};
  Bytes data = bytesOf(value);
  secret_value_unref(value);
  return {KeychainStatus::success, {}, std::move(data)};
}

// Every item of one service and schema with a single search, sent as its own
// message so that the answering daemon can be told apart from the one that
// opened the session.
bool Connection::searchService(const std::string& serviceName, const SecretSchema* schema,
                               std::vector<std::string>& unlocked, std::vector<std::string>& locked) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", serviceName.c_str());
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema->name);
  GDBusMessage* message = g_dbus_message_new_method_call(
      g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "SearchItems");
  g_dbus_message_set_body(message, g_variant_new("(a{ss})", &attributes));
  ErrorHolder error;
  GDBusMessage* reply =
      g_dbus_connection_send_message_with_reply_sync(g_dbus_proxy_get_connection(proxy), message,
                                                     G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, error.out());
  g_object_unref(message);
  if (reply != nullptr && g_dbus_message_to_gerror(reply, error.out())) g_clear_object(&reply);
  if (reply == nullptr) {
    failure = fail(error.error);
    return false;
  }

  // Another daemon than the one that holds our session: what we know of its
  // paths and the session itself belong to the old one.
  const gchar* sender = g_dbus_message_get_sender(reply);
  const std::string answeredBy = sender != nullptr ? sender : "";
  if (serviceOwner.empty()) serviceOwner = answeredBy;
  if (answeredBy != serviceOwner) {
    g_object_unref(reply);
    serviceBroken = true;
    gone_ = true;
    failure = outcome(KeychainStatus::serviceFailure, "The Secret Service was restarted.");
    return false;
  }

  GVariant* body = g_dbus_message_get_body(reply);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(aoao)"))) {
    g_object_unref(reply);
    serviceBroken = true;
    failure = outcome(KeychainStatus::serviceFailure, "The Secret Service answered a search with something else.");
    return false;
  }
  GVariantIter* unlockedPaths = nullptr;
  GVariantIter* lockedPaths = nullptr;
  g_variant_get(body, "(aoao)", &unlockedPaths, &lockedPaths);
  const gchar* path = nullptr;
  while (g_variant_iter_next(unlockedPaths, "&o", &path)) unlocked.emplace_back(path);
  while (g_variant_iter_next(lockedPaths, "&o", &path)) locked.emplace_back(path);
  g_variant_iter_free(unlockedPaths);
  g_variant_iter_free(lockedPaths);
  g_object_unref(reply);
  return true;
}

// The item name and service of each path: from what is known of it, or asked
// of the service for the paths not met before, all at once (several calls in
// flight, without waiting for each answer). A path that is gone by the time it
// is asked stays out. False with `failure` set when the service itself failed.
bool Connection::learnItems(const std::vector<std::string>& paths,
                            std::unordered_map<std::string, KnownItem>& items) {
  std::vector<const std::string*> unknown;
  for (const std::string& path : paths) {
    auto known = knownItems.find(path);
    if (known != knownItems.end()) {
      items.emplace(path, known->second);
    } else {
      unknown.push_back(&path);
    }
  }
  if (unknown.empty()) return true;

  struct Asked {
    Connection* connection;
    const std::string* path;
    std::unordered_map<std::string, KnownItem>* items;
    std::size_t* outstanding;
    bool* broken;
  };
  auto arrived = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    --*asked->outstanding;
    ErrorHolder error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (reply == nullptr) {
      // An item deleted since the search is simply not there.
      const bool itemGone = g_error_matches(error.error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
                            g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                            g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      if (!itemGone && !*asked->broken) {
        *asked->broken = true;
        asked->connection->failure = asked->connection->fail(error.error);
      }
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const gchar* service = nullptr;
    const gchar* account = nullptr;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) && g_variant_lookup(value, "service", "&s", &service) &&
        g_variant_lookup(value, "account", "&s", &account)) {
      KnownItem item{service, account};
      knownItems[*asked->path] = item;
      asked->items->emplace(*asked->path, std::move(item));
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  };

  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  const gchar* name = g_dbus_proxy_get_name(proxy);
  // Enough in flight that the round trips overlap, few enough to stay far
  // below any limit of the bus on waiting replies.
  constexpr std::size_t inFlight = 64;
  std::vector<Asked> asked;
  asked.reserve(unknown.size());
  std::size_t outstanding = 0;
  bool broken = false;
  GMainContext* context = privateContext();
  g_main_context_push_thread_default(context);
  for (const std::string* path : unknown) {
    while (outstanding >= inFlight) g_main_context_iteration(context, TRUE);
    if (broken) break;
    asked.push_back(Asked{this, path, &items, &outstanding, &broken});
    ++outstanding;
    g_dbus_connection_call(bus, name, path->c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, arrived, &asked.back());
  }
  while (outstanding > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  return !broken;
}

// The batch read of one service's items: one search for all of them, their
// item names from what is known of their paths, one GetSecrets for the secrets
// of the wanted ones whose data is asked for. Each result is the one a read of
// that item alone gives (with empty data where only presence was asked).
void Connection::copyEach(const std::string& serviceName, bool dataProtection,
                          const std::vector<KeychainItemAddress>& addresses, const std::vector<bool>& withData,
                          const std::vector<std::size_t>& wanted, std::vector<KeychainBackend::CopyResult>& results) {
  auto dataWanted = [&](std::size_t index) { return withData.empty() || withData[index]; };
  auto failAll = [&](const KeychainCallResult& result) {
    for (std::size_t index : wanted) results[index] = failed(result);
  };
  if (!ok()) return failAll(failure);
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
  if (!searchService(serviceName, schemaFor(dataProtection), unlocked, locked)) return failAll(failure);
  // Signals of changes the service made before it answered have arrived by now.
  drainPrivateContext();
  std::unordered_map<std::string, KnownItem> items;
  if (!learnItems(unlocked, items)) return failAll(failure);

  // The unlocked item of each name. A name that several items share (stored
  // by another program) is left to a search for that name alone: which of them
  // that search answers first is the service's choice, and it need not be the
  // one that comes first in the search for the whole service.
  std::unordered_map<std::string, const std::string*> pathOf;
  std::unordered_set<std::string> shared;
  for (const std::string& path : unlocked) {
    auto item = items.find(path);
    if (item == items.end() || item->second.service != serviceName) continue;
    if (!pathOf.emplace(item->second.account, &path).second) shared.insert(item->second.account);
  }
  for (const std::string& account : shared) pathOf.erase(account);
  std::vector<const gchar*> paths;
  std::vector<std::size_t> askedAlone;
  std::vector<std::size_t> missing;
  for (std::size_t index : wanted) {
    auto found = pathOf.find(addresses[index].account);
    if (shared.count(addresses[index].account)) {
      askedAlone.push_back(index);
    } else if (found == pathOf.end()) {
      missing.push_back(index);
    } else if (dataWanted(index)) {
      paths.push_back(found->second->c_str());
    } else {
      results[index] = KeychainBackend::CopyResult{KeychainStatus::success, {}, Bytes{}};
    }
  }

  if (!paths.empty()) {
    paths.push_back(nullptr);
    ErrorHolder error;
    GHashTable* secrets = secret_service_get_secrets_for_dbus_paths_sync(service, paths.data(), nullptr, error.out());
    if (secrets == nullptr) {
      const KeychainCallResult failure =
          error.error != nullptr ? fail(error.error) : outcome(KeychainStatus::serviceFailure);
      for (std::size_t index : wanted) {
        if (dataWanted(index) && pathOf.count(addresses[index].account)) results[index] = failed(failure);
      }
    } else {
      for (std::size_t index : wanted) {
        auto found = pathOf.find(addresses[index].account);
        if (found == pathOf.end() || !dataWanted(index)) continue;
        auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets, found->second->c_str()));
        results[index] = value != nullptr ? KeychainBackend::CopyResult{KeychainStatus::success, {}, bytesOf(value)}
                                          : KeychainBackend::CopyResult{KeychainStatus::success, {}, std::nullopt};
      }
      g_hash_table_unref(secrets);
    }
  }

  auto askAlone = [&](std::size_t index) {
    results[index] = copy(addresses[index]);
    if (!dataWanted(index) && results[index].data) results[index].data->clear();
  };
  for (std::size_t index : askedAlone) askAlone(index);
  if (missing.empty()) return;
  // Locked items cannot be named without unlocking them: while the service has
  // any, each missing one is asked for alone, which tells a locked item from an
  // absent one.
  if (locked.empty()) {
    const KeychainCallResult none = nothingFound(Attributes(serviceName));
    const bool someLockedItem =
        none.status == KeychainStatus::interactionNotAllowed && state != DefaultCollection::locked;
    if (!someLockedItem) {
      for (std::size_t index : missing) results[index] = failed(none);
      return;
    }
  }
  for (std::size_t index : missing) askAlone(index);
}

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
  return recovering([&](Connection& connection) -> KeychainCallResult {
    if (!connection.ok()) return connection.failure;
    Paths paths;
    if (!connection.search(address, &paths.unlocked, &paths.locked)) return connection.failure;
    if (paths.anyLocked()) return outcome(KeychainStatus::interactionNotAllowed);
    if (!paths.anyUnlocked()) return connection.nothingFound(Attributes(address));
    return change(connection, paths.unlocked);
  });
}

}  // namespace

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::shared() {
  static const std::shared_ptr<SecretServiceKeychain> instance(new SecretServiceKeychain());
  return instance;
}

KeychainBackend::CopyResult SecretServiceKeychain::copyMatching(const KeychainItemAddress& address) {
  if (!validAddress(address)) return failed(invalidAddress);
  std::lock_guard guard(serviceMutex);
  return recovering([&](Connection& connection) { return connection.copy(address); });
}

std::vector<KeychainBackend::CopyResult> SecretServiceKeychain::copyEachMatching(
    const std::vector<KeychainItemAddress>& addresses, const std::vector<bool>& withData) {
  std::vector<CopyResult> results(addresses.size());
  // One search per service and side; the addresses keep their places.
  std::map<std::pair<std::string, bool>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (validAddress(addresses[i])) {
      groups[{addresses[i].service, addresses[i].dataProtection}].push_back(i);
    } else {
      results[i] = failed(invalidAddress);
    }
  }
  if (groups.empty()) return results;
  std::lock_guard guard(serviceMutex);
  for (const auto& entry : groups) {
    recovering([&](Connection& connection) {
      connection.copyEach(entry.first.first, entry.first.second, addresses, withData, entry.second, results);
      return 0;
    });
  }
  return results;
}

void SecretServiceKeychain::prepare(const std::string& service, bool dataProtection) {
  if (!validAddress(KeychainItemAddress{service, {}, dataProtection})) return;
  std::lock_guard guard(serviceMutex);
  recovering([&](Connection& connection) {
    connection.learnService(service, dataProtection);
    return 0;
  });
}

KeychainCallResult SecretServiceKeychain::update(const KeychainItemAddress& address, ByteView data) {
  return changeEveryMatch(address, [data](Connection& connection, gchar** unlocked) -> KeychainCallResult {
    ErrorHolder error;
    SecretValue* value = newValue(data);
    for (gchar** path = unlocked; *path != nullptr; ++path) {
      SecretItem* item =
          secret_item_new_for_dbus_path_sync(connection.service, *path, SECRET_ITEM_NONE, nullptr, error.out());
      const bool stored = item != nullptr && secret_item_set_secret_sync(item, value, nullptr, error.out());
      if (item != nullptr) g_object_unref(item);
      if (!stored) {
        secret_value_unref(value);
        return error.error != nullptr ? connection.fail(error.error) : outcome(KeychainStatus::serviceFailure);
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
  return recovering([&](Connection& connection) -> KeychainCallResult {
    if (!connection.ok()) return connection.failure;
    if (!connection.readDefaultState()) return connection.failure;
    if (connection.state == DefaultCollection::locked) return outcome(KeychainStatus::interactionNotAllowed);
    // Without a default collection the service would have to ask the user to
    // create one; that is a prompt, so refuse.
    if (connection.state == DefaultCollection::absent) return noDefaultCollection;

    ErrorHolder error;
    SecretCollection* collection = secret_collection_new_for_dbus_path_sync(
        connection.service, connection.defaultPath.c_str(), SECRET_COLLECTION_NONE, nullptr, error.out());
    if (collection == nullptr) return error.error != nullptr ? connection.fail(error.error) : noDefaultCollection;
    Attributes attributes(address);
    SecretValue* value = newValue(data);
    const std::string label = address.service + ": " + address.account;
    SecretItem* item = secret_item_create_sync(collection, schemaFor(address.dataProtection), attributes.table,
                                               label.c_str(), value, SECRET_ITEM_CREATE_REPLACE, nullptr, error.out());
    secret_value_unref(value);
    g_object_unref(collection);
    if (item == nullptr) {
      if (error.error != nullptr) return connection.fail(error.error);
      return outcome(KeychainStatus::serviceFailure, "The Secret Service did not create the item.");
    }
    knownItems[g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))] = KnownItem{address.service, address.account};
    g_object_unref(item);
    return outcome(KeychainStatus::success);
  });
}

KeychainCallResult SecretServiceKeychain::remove(const KeychainItemAddress& address) {
  return changeEveryMatch(address, [](Connection& connection, gchar** unlocked) -> KeychainCallResult {
    ErrorHolder error;
    for (gchar** path = unlocked; *path != nullptr; ++path) {
      if (!secret_service_delete_item_dbus_path_sync(connection.service, *path, nullptr, error.out())) {
        return error.error != nullptr ? connection.fail(error.error) : outcome(KeychainStatus::serviceFailure);
      }
      knownItems.erase(*path);
    }
    return outcome(KeychainStatus::success);
  });
}

}  // namespace vostrand
