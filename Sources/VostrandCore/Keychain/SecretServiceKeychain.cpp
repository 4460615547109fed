#include "VostrandCore/Keychain/SecretServiceKeychain.h"

// The session's secret transport (encoding and decoding secrets for the
// service) is only in libsecret's unstable API.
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

namespace vostrand {

namespace {

constexpr const char* busName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// Items of ordinary stores, and the separate items of stores that ask for data
// protection. The schema name is one of every item's attributes and takes part
// in every search, which keeps the two sides apart.
const char* schemaFor(bool dataProtection) {
  return dataProtection ? "org.pelmora.GenericPassword.DataProtection" : "org.pelmora.GenericPassword";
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

// An owned GVariant reference.
class Variant {
 public:
  Variant() = default;
  explicit Variant(GVariant* value) : value_(value) {}
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Variant() {
    if (value_ != nullptr) g_variant_unref(value_);
  }
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_ = nullptr;
};

// The attributes an item is found by: its service, its item name when one is
// given, and the schema when one is given (a search without it also finds
// items that the service no longer files under our schema).
GVariant* attributesOf(const std::string& service, const std::string* account, const char* schema) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&builder, "{ss}", "service", service.c_str());
  if (account != nullptr) g_variant_builder_add(&builder, "{ss}", "account", account->c_str());
  if (schema != nullptr) g_variant_builder_add(&builder, "{ss}", "xdg:schema", schema);
  return g_variant_builder_end(&builder);
}

KeychainCallResult outcome(std::int32_t status, std::string message = {}) { return {status, std::move(message)}; }

KeychainBackend::CopyResult failed(const KeychainCallResult& result) {
  return KeychainBackend::CopyResult{result.status, result.message, std::nullopt};
}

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

// The process's one connection to the service: the session (opened at first
// use, reopened only after a failure that may mean the service went away), the
// unique bus name of the daemon that holds it, and the item names of the paths
// that batch reads have met. serviceMutex is held around every use and guards
// everything here.
//
// Every call is a plain message to the service's bus name; nothing here makes
// a proxy object per item or collection. Such proxies subscribe to the bus's
// signals in the main context that is current while they are made, and their
// end leaves work queued there: on a thread whose context nobody runs, every
// item written that way would leave a message behind for good.
std::mutex serviceMutex;
// The session's end of the secret transport; libsecret's proxy, which is made
// without signals or properties, so that it queues nothing anywhere.
SecretService* openService = nullptr;
GDBusConnection* serviceBus = nullptr;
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
void watchItems() {
  g_main_context_push_thread_default(privateContext());
  itemSignals = g_dbus_connection_signal_subscribe(serviceBus, nullptr, collectionInterface, nullptr, nullptr, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, forgetItem, nullptr, nullptr);
  g_main_context_pop_thread_default(privateContext());
}

void closeService() {
  if (serviceBus != nullptr) {
    g_dbus_connection_signal_unsubscribe(serviceBus, itemSignals);
    itemSignals = 0;
    g_clear_object(&serviceBus);
  }
  drainPrivateContext();
  g_clear_object(&openService);
  serviceOwner.clear();
  knownItems.clear();
}

// The session of a new connection: libsecret's service proxy, made without
// loading properties or subscribing to signals (only its secret transport is
// used), and its session opened with the service.
SecretService* openSession(GError** error) {
  return static_cast<SecretService*>(g_initable_new(
      SECRET_TYPE_SERVICE, nullptr, error, "g-flags",
      G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS, "g-name", busName,
      "g-bus-type", G_BUS_TYPE_SESSION, "g-object-path", servicePath, "g-interface-name", serviceInterface, "flags",
      SECRET_SERVICE_OPEN_SESSION, nullptr));
}

Bytes bytesOf(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  return Bytes(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
}

// One use of the connection, under serviceMutex: opens the service when it is
// not open, and closes it afterwards when a call failed in a way that may mean
// it is gone (`gone()` then says whether to try once more on a new one). A
// failure to open leaves `ok()` false and the status in `failure`.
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
      openService = openSession(error.out());
      if (openService == nullptr) {
        failure = fail(error.error);
        return;
      }
      serviceBus = G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(G_DBUS_PROXY(openService))));
      gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(openService));
      serviceOwner = owner != nullptr ? owner : "";
      g_free(owner);
      watchItems();
    }
    open_ = true;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (serviceBroken) closeService();
    serviceBroken = false;
  }

  bool ok() const { return open_; }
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

  // One method call to the service, answered by the daemon that holds our
  // session. An answer from any other daemon means the service was restarted
  // under us: our session means nothing to the new one, so the call is made
  // again on a new connection. None with `failure` set when the call failed.
  Variant call(const char* path, const char* interface, const char* method, GVariant* parameters,
               const char* replyType) {
    GDBusMessage* message = g_dbus_message_new_method_call(busName, path, interface, method);
    g_dbus_message_set_body(message, parameters);
    ErrorHolder error;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(serviceBus, message,
                                                                         G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                                                         nullptr, error.out());
    g_object_unref(message);
    if (reply == nullptr) {
      failure = fail(error.error);
      return Variant();
    }
    const gchar* sender = g_dbus_message_get_sender(reply);
    const std::string answeredBy = sender != nullptr ? sender : "";
    // The bus itself answers for a service that is not there.
    const bool fromTheBus = answeredBy == "org.freedesktop.DBus";
    if (!fromTheBus) {
      if (serviceOwner.empty()) serviceOwner = answeredBy;
      if (answeredBy != serviceOwner) {
        g_object_unref(reply);
        serviceBroken = true;
        gone_ = true;
        failure = outcome(KeychainStatus::serviceFailure, "The Secret Service was restarted.");
        return Variant();
      }
    }
    if (g_dbus_message_to_gerror(reply, error.out())) {
      g_object_unref(reply);
      failure = fail(error.error);
      return Variant();
    }
    // A reply without arguments has no body at all.
    GVariant* body = g_dbus_message_get_body(reply);
    Variant empty;
    if (body == nullptr) {
      empty = Variant(g_variant_ref_sink(g_variant_new("()")));
      body = empty.get();
    }
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE(replyType))) {
      g_object_unref(reply);
      serviceBroken = true;
      failure = outcome(KeychainStatus::serviceFailure,
                        std::string("The Secret Service answered ") + method + " with something else.");
      return Variant();
    }
    Variant result(g_variant_ref(body));
    g_object_unref(reply);
    return result;
  }

  // Asks the service for the default collection's state now (never a cached
  // property). False with `failure` set when the service cannot answer.
  bool readDefaultState() {
    Variant alias = call(servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!alias) return false;
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    defaultPath = path;
    if (defaultPath == "/") {
      state = DefaultCollection::absent;
      return true;
    }
    Variant reply = call(defaultPath.c_str(), propertiesInterface, "Get",
                         g_variant_new("(ss)", collectionInterface, "Locked"), "(v)");
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    // Anything but a plain "false" counts as locked: guessing "unlocked" would
    // turn a locked keychain into one that seems empty.
    const bool locked = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    state = locked ? DefaultCollection::locked : DefaultCollection::unlocked;
    return true;
  }

  // The paths of the items with these attributes, unlocked and locked. False
  // with `failure` set when the search fails.
  bool search(GVariant* attributes, std::vector<std::string>& unlocked, std::vector<std::string>& locked) {
    Variant reply = call(servicePath, serviceInterface, "SearchItems", g_variant_new_tuple(&attributes, 1), "(aoao)");
    if (!reply) return false;
    GVariantIter* unlockedPaths = nullptr;
    GVariantIter* lockedPaths = nullptr;
    g_variant_get(reply.get(), "(aoao)", &unlockedPaths, &lockedPaths);
    const gchar* path = nullptr;
    while (g_variant_iter_next(unlockedPaths, "&o", &path)) unlocked.emplace_back(path);
    while (g_variant_iter_next(lockedPaths, "&o", &path)) locked.emplace_back(path);
    g_variant_iter_free(unlockedPaths);
    g_variant_iter_free(lockedPaths);
    return true;
  }

  bool searchItem(const KeychainItemAddress& address, std::vector<std::string>& unlocked,
                  std::vector<std::string>& locked) {
    return search(attributesOf(address.service, &address.account, schemaFor(address.dataProtection)), unlocked,
                  locked);
  }

  // What a search by our schema that found nothing for these attributes means:
  // no item in an unlocked keychain, or a locked one. A locked default keychain
  // answers every search with nothing. A locked collection that the service
  // loaded from its file (at login, or when another program changed the file)
  // keeps only hashes of its items' attributes and files every item under a
  // generic schema, so its items match a search by service and name but never
  // one by our schema: taking that for "no item" would let the vault treat a
  // locked secret as missing and replace it.
  KeychainCallResult nothingFound(const std::string& serviceName, const std::string* account) {
    if (!readDefaultState()) return failure;
    if (state == DefaultCollection::locked) return outcome(KeychainStatus::interactionNotAllowed);
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    if (!search(attributesOf(serviceName, account, nullptr), unlocked, locked)) return failure;
    return outcome(locked.empty() ? KeychainStatus::itemNotFound : KeychainStatus::interactionNotAllowed);
  }

  // The secret of one item of this session.
  KeychainBackend::CopyResult secretOf(const std::string& path) {
    Variant reply = call(path.c_str(), itemInterface, "GetSecret",
                         g_variant_new("(o)", secret_service_get_session_dbus_path(openService)), "((oayays))");
    if (!reply) return failed(failure);
    GVariant* secret = g_variant_get_child_value(reply.get(), 0);
    SecretValue* value = secret_service_decode_dbus_secret(openService, secret);
    g_variant_unref(secret);
    if (value == nullptr) return {KeychainStatus::success, {}, std::nullopt};
    Bytes data = bytesOf(value);
    secret_value_unref(value);
    return {KeychainStatus::success, {}, std::move(data)};
  }

  // The secret in the form the service takes it over our session, as one
  // (oayays) value.
  Variant encoded(ByteView data) {
    static const char empty = 0;
    const char* bytes = data.empty() ? &empty : reinterpret_cast<const char*>(data.data());
    SecretValue* value = secret_value_new(bytes, static_cast<gssize>(data.size()), "application/octet-stream");
    Variant secret(g_variant_ref_sink(secret_service_encode_dbus_secret(openService, value)));
    secret_value_unref(value);
    return secret;
  }

  // A prompt the service asked for is a question this layer never puts to
  // the user: it is withdrawn, and the change is refused as locked.
  KeychainCallResult refusePrompt(const char* promptPath) {
    Variant dismissed = call(promptPath, promptInterface, "Dismiss", g_variant_new("()"), "()");
    (void)dismissed;
    return outcome(KeychainStatus::interactionNotAllowed);
  }

  KeychainBackend::CopyResult copy(const KeychainItemAddress& address);
  // Learns the item names of every unlocked item of the service.
  void learnService(const std::string& serviceName, bool dataProtection) {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    if (!ok() || !search(attributesOf(serviceName, nullptr, schemaFor(dataProtection)), unlocked, locked)) return;
    drainPrivateContext();
    std::unordered_map<std::string, KnownItem> items;
    learnItems(unlocked, items);
  }
  void copyEach(const std::string& serviceName, bool dataProtection, const std::vector<KeychainItemAddress>& addresses,
                const std::vector<bool>& withData, const std::vector<std::size_t>& wanted,
                std::vector<KeychainBackend::CopyResult>& results);

  DefaultCollection state = DefaultCollection::absent;
  std::string defaultPath;
  KeychainCallResult failure;

 private:
  bool learnItems(const std::vector<std::string>& paths, std::unordered_map<std::string, KnownItem>& items);

  bool open_ = false;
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

KeychainBackend::CopyResult Connection::copy(const KeychainItemAddress& address) {
  if (!ok()) return failed(failure);
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
  if (!searchItem(address, unlocked, locked)) return failed(failure);
  if (unlocked.empty()) {
    if (!locked.empty()) return failed(outcome(KeychainStatus::interactionNotAllowed));
    return failed(nothingFound(address.service, &address.account));
  }
  return secretOf(unlocked.front());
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
    g_dbus_connection_call(serviceBus, busName, path->c_str(), propertiesInterface, "Get",
                           g_variant_new("(ss)", itemInterface, "Attributes"), G_VARIANT_TYPE("(v)"),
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
  if (!search(attributesOf(serviceName, nullptr, schemaFor(dataProtection)), unlocked, locked)) {
    return failAll(failure);
  }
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
  std::vector<const std::string*> paths;
  std::vector<std::size_t> askedAlone;
  std::vector<std::size_t> missing;
  for (std::size_t index : wanted) {
    auto found = pathOf.find(addresses[index].account);
    if (shared.count(addresses[index].account)) {
      askedAlone.push_back(index);
    } else if (found == pathOf.end()) {
      missing.push_back(index);
    } else if (dataWanted(index)) {
      paths.push_back(found->second);
    } else {
      results[index] = KeychainBackend::CopyResult{KeychainStatus::success, {}, Bytes{}};
    }
  }

  if (!paths.empty()) {
    GVariantBuilder itemPaths;
    g_variant_builder_init(&itemPaths, G_VARIANT_TYPE("ao"));
    for (const std::string* path : paths) g_variant_builder_add(&itemPaths, "o", path->c_str());
    Variant reply = call(servicePath, serviceInterface, "GetSecrets",
                         g_variant_new("(aoo)", &itemPaths, secret_service_get_session_dbus_path(openService)),
                         "(a{o(oayays)})");
    if (!reply) {
      for (std::size_t index : wanted) {
        if (dataWanted(index) && pathOf.count(addresses[index].account)) results[index] = failed(failure);
      }
    } else {
      // The answer's entries in one pass (a lookup per item would walk them
      // all each time).
      std::unordered_map<std::string, Bytes> secrets;
      GVariantIter* entries = nullptr;
      g_variant_get(reply.get(), "(a{o(oayays)})", &entries);
      const gchar* path = nullptr;
      GVariant* secret = nullptr;
      while (g_variant_iter_next(entries, "{&o@(oayays)}", &path, &secret)) {
        if (SecretValue* value = secret_service_decode_dbus_secret(openService, secret)) {
          secrets.emplace(path, bytesOf(value));
          secret_value_unref(value);
        }
        g_variant_unref(secret);
      }
      g_variant_iter_free(entries);
      for (std::size_t index : wanted) {
        auto found = pathOf.find(addresses[index].account);
        if (found == pathOf.end() || !dataWanted(index)) continue;
        auto secretOfItem = secrets.find(*found->second);
        results[index] = secretOfItem != secrets.end()
                             ? KeychainBackend::CopyResult{KeychainStatus::success, {}, secretOfItem->second}
                             : KeychainBackend::CopyResult{KeychainStatus::success, {}, std::nullopt};
      }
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
    const KeychainCallResult none = nothingFound(serviceName, nullptr);
    const bool someLockedItem =
        none.status == KeychainStatus::interactionNotAllowed && state != DefaultCollection::locked;
    if (!someLockedItem) {
      for (std::size_t index : missing) results[index] = failed(none);
      return;
    }
  }
  for (std::size_t index : missing) askAlone(index);
}

const KeychainCallResult invalidAddress{KeychainStatus::serviceFailure, "The item name is not valid UTF-8 text."};
const KeychainCallResult noDefaultCollection{KeychainStatus::noDefaultCollection,
                                             "The Secret Service has no default collection."};

// Update and remove change every match, and only when every match can be
// changed: a locked one would need a prompt, so the whole call is refused.
// Runs `change` over each unlocked item's path with the service lock held.
template <typename Change>
KeychainCallResult changeEveryMatch(const KeychainItemAddress& address, Change change) {
  if (!validAddress(address)) return invalidAddress;
  std::lock_guard guard(serviceMutex);
  return recovering([&](Connection& connection) -> KeychainCallResult {
    if (!connection.ok()) return connection.failure;
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    if (!connection.searchItem(address, unlocked, locked)) return connection.failure;
    // A locked copy in a collection the service loaded from its file is found
    // by service and name alone (see nothingFound); changing the unlocked copy
    // beside it would leave two that disagree.
    if (locked.empty() && !unlocked.empty()) {
      std::vector<std::string> unscoped;
      if (!connection.search(attributesOf(address.service, &address.account, nullptr), unscoped, locked)) {
        return connection.failure;
      }
    }
    if (!locked.empty()) return outcome(KeychainStatus::interactionNotAllowed);
    if (unlocked.empty()) return connection.nothingFound(address.service, &address.account);
    for (const std::string& path : unlocked) {
      const KeychainCallResult changed = change(connection, path);
      if (changed.status != KeychainStatus::success) return changed;
    }
    return outcome(KeychainStatus::success);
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
  return changeEveryMatch(address, [data](Connection& connection, const std::string& path) {
    Variant reply = connection.call(path.c_str(), itemInterface, "SetSecret",
                                    g_variant_new("(@(oayays))", connection.encoded(data).get()), "()");
    return reply ? outcome(KeychainStatus::success) : connection.failure;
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

    const std::string label = address.service + ": " + address.account;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          attributesOf(address.service, &address.account, schemaFor(address.dataProtection)));
    Variant reply = connection.call(connection.defaultPath.c_str(), collectionInterface, "CreateItem",
                                    g_variant_new("(a{sv}@(oayays)b)", &properties, connection.encoded(data).get(), TRUE),
                                    "(oo)");
    if (!reply) return connection.failure;
    const gchar* item = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &item, &prompt);
    if (g_strcmp0(prompt, "/") != 0) return connection.refusePrompt(prompt);
    knownItems[item] = KnownItem{address.service, address.account};
    return outcome(KeychainStatus::success);
  });
}

KeychainCallResult SecretServiceKeychain::remove(const KeychainItemAddress& address) {
  return changeEveryMatch(address, [](Connection& connection, const std::string& path) {
    Variant reply = connection.call(path.c_str(), itemInterface, "Delete", g_variant_new("()"), "(o)");
    if (!reply) return connection.failure;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o)", &prompt);
    if (g_strcmp0(prompt, "/") != 0) return connection.refusePrompt(prompt);
    knownItems.erase(path);
    return outcome(KeychainStatus::success);
  });
}

}  // namespace vostrand
