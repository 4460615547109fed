/*
 * Serves part of the Secret Service D-Bus API from a private session-bus connection, with its own
 * main context and serving thread. Each constructor first fills `items_` or sets the search
 * failure mode, then calls `start`. `start` registers the service, collection and item objects
 * with one vtable and claims org.freedesktop.secrets, and only after that does the serving thread
 * run the loop. `handleCall` sends Item-interface calls to `itemCall` and all others to
 * `serviceCall`, and both check sessions against `sessions_` and look items up through `itemAt`.
 * The destructor quits and joins the thread, then `release` gives up the name and frees the
 * connection, loop and context.
 */
#include "VostrandCore/Keychain/FakeSecretService.h"

#include <cstring>
#include <map>
#include <stdexcept>

namespace pelmora::testing {

namespace {

constexpr char kServicePath[] = "/org/freedesktop/secrets";
// Item paths are this path plus "/1", "/2", ... and `ReadAlias` answers with it whatever alias is
// asked for.
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";
// Every item reports this as its xdg:schema attribute, so a search naming any other schema finds
// nothing.
constexpr char kSchema[] = "org.pelmora.GenericPassword";

// `start` relies on the order of these interfaces: interfaces[0] goes to kServicePath,
// interfaces[1] to kCollectionPath and interfaces[2] to each item path. Reordering them registers
// the wrong interface.
constexpr char kInterfaces[] =
    "<node>"
    "  <interface name='org.freedesktop.Secret.Service'>"
    "    <method name='OpenSession'>"
    "      <arg type='s' direction='in'/><arg type='v' direction='in'/>"
    "      <arg type='v' direction='out'/><arg type='o' direction='out'/>"
    "    </method>"
    "    <method name='SearchItems'>"
    "      <arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/><arg type='ao' direction='out'/>"
    "    </method>"
    "    <method name='GetSecrets'>"
    "      <arg type='ao' direction='in'/><arg type='o' direction='in'/>"
    "      <arg type='a{o(oayays)}' direction='out'/>"
    "    </method>"
    "    <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
    "  </interface>"
    "  <interface name='org.freedesktop.Secret.Collection'>"
    "    <property name='Locked' type='b' access='read'/>"
    "  </interface>"
    "  <interface name='org.freedesktop.Secret.Item'>"
    "    <method name='GetSecret'><arg type='o' direction='in'/><arg type='(oayays)' direction='out'/></method>"
    "    <method name='SetSecret'><arg type='(oayays)' direction='in'/></method>"
    "    <method name='Delete'><arg type='o' direction='out'/></method>"
    "    <property name='Attributes' type='a{ss}' access='read'/>"
    "  </interface>"
    "</node>";

[[noreturn]] void failed(const std::string& what, GError* error) {
  // The message is built before the error is cleared, because it reads `error->message`.
  const std::string message = what + ": " + (error != nullptr ? error->message : "unknown");
  g_clear_error(&error);
  throw std::runtime_error(message);
}

// For example, Item{"svc", "item", ...} yields {account: "item", service: "svc", xdg:schema:
// kSchema}, and searches match against exactly these three keys.
std::map<std::string, std::string> attributesOf(const FakeSecretService::Item& item) {
  return {{"service", item.service}, {"account", item.account}, {"xdg:schema", kSchema}};
}

// A secret as it travels over a plain session.
GVariant* plainSecret(const gchar* session, const vostrand::Bytes& secret) {
  // Empty parameters and raw bytes, as plain sessions carry them. Callers embed the floating
  // result with "@", which takes ownership of it.
  return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1),
                       "application/octet-stream");
}

}  // namespace

// This constructor holds no items, so a search that is not made to fail finds nothing.
FakeSecretService::FakeSecretService(FailingSearches failing)
    : failing_(failing), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  start();
}

FakeSecretService::FakeSecretService(std::vector<Item> items)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  for (Item& item : items) {
    // The path is numbered before the push, so the first item gets .../login/1, the second
    // .../login/2.
    items_.push_back(HeldItem{std::string(kCollectionPath) + "/" + std::to_string(items_.size() + 1), std::move(item)});
  }
  start();
}

void FakeSecretService::start() {
  // Calls are dispatched in the context that is the thread's default when the
  // objects are registered: the one the serving thread runs.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // Uses a new, unshared connection so that its name ownership and dispatch context belong to this
  // object alone, and closing it leaves other connections open.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // Each stage runs only if the one before it succeeded, so `error` holds the first failure when
  // `failed` reports it.
  GDBusNodeInfo* node = bus_ != nullptr ? g_dbus_node_info_new_for_xml(kInterfaces, &error) : nullptr;
  if (node != nullptr) {
    // Shared by every instance; the `this` passed as user data tells them apart. There is no
    // set-property handler, so properties are read-only.
    static const GDBusInterfaceVTable vtable{&FakeSecretService::handleCall, &FakeSecretService::readProperty,
                                             nullptr, {}};
    bool registered =
        g_dbus_connection_register_object(bus_, kServicePath, node->interfaces[0], &vtable, this, nullptr, &error) !=
            0 &&
        g_dbus_connection_register_object(bus_, kCollectionPath, node->interfaces[1], &vtable, this, nullptr,
                                          &error) != 0;
    // Items are registered only here, so a deleted item keeps its object and `itemAt` is what
    // rejects it.
    for (const HeldItem& held : items_) {
      registered = registered && g_dbus_connection_register_object(bus_, held.path.c_str(), node->interfaces[2],
                                                                   &vtable, this, nullptr, &error) != 0;
    }
    g_dbus_node_info_unref(node);
    if (registered) {
      // DO_NOT_QUEUE: the name now, or a failure.
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, &error);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // Any other answer, such as the name already being held by another connection, leaves
        // `ready_` false.
        ready_ = result == 1;  // the primary owner
      }
    }
  }
  // Pops before the serving thread starts, so that thread can make the context its own default.
  g_main_context_pop_thread_default(context_);
  if (!ready_) {
    // `ready_` is still false here, so `release` skips `ReleaseName`. The constructor then throws,
    // no thread has started, and the destructor never runs.
    release();
    failed("the stand-in Secret Service could not start", error);
  }
  // Started last, so no call is served until the name is owned. The destructor joins the thread
  // before the members it uses go away.
  thread_ = std::thread([this] { serve(); });
}

FakeSecretService::~FakeSecretService() {
  // The thread is joinable only after a successful `start`. The loop is quit from this thread and
  // joined before `release` frees the context it runs in.
  if (thread_.joinable()) {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  release();
}

// Reached from both a failed `start` and the destructor. It nulls what it frees, so a second call
// does nothing.
void FakeSecretService::release() {
  if (bus_ != nullptr) {
    // The bus hands the name on only once it has seen the connection close,
    // which it may see after a request for the name from another: it is
    // given up first, with an answer awaited.
    if (ready_) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_clear_object(&bus_);
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
}

// Runs until the destructor quits the loop. Every handler runs here, which is why `items_`,
// `sessions_` and `sessionCount_` need no locking.
void FakeSecretService::serve() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

void FakeSecretService::handleCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                   gpointer self) {
  // `self` is the `this` given at registration. The collection declares no methods, so only
  // Service methods reach `serviceCall`.
  auto& service = *static_cast<FakeSecretService*>(self);
  if (std::strcmp(interface, "org.freedesktop.Secret.Item") == 0) {
    service.itemCall(sender, path, method, parameters, invocation);
  } else {
    service.serviceCall(sender, method, parameters, invocation);
  }
}

void FakeSecretService::serviceCall(const gchar* sender, const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation) {
  if (std::strcmp(method, "OpenSession") == 0) {
    const gchar* algorithm = nullptr;
    g_variant_get_child(parameters, 0, "&s", &algorithm);
    // The client's input variant is ignored, and only the "plain" algorithm is accepted.
    if (std::strcmp(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "Only plain sessions here.");
      return;
    }
    // Session numbers start at 1 and never repeat. The session is stored with the caller's unique
    // name, so another connection cannot use it.
    const std::string session = "/org/freedesktop/secrets/session/" + std::to_string(++sessionCount_);
    sessions_.emplace(sender, session);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
  } else if (std::strcmp(method, "ReadAlias") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollectionPath));
  } else if (std::strcmp(method, "SearchItems") == 0) {
    GVariant* attributes = g_variant_get_child_value(parameters, 0);
    const gchar* schema = nullptr;
    const bool namesSchema = g_variant_lookup(attributes, "xdg:schema", "&s", &schema);
    // The failure check comes before any matching. With `every`, every search fails. With
    // `withoutSchema`, {service, account} fails while {service, account, xdg:schema: kSchema} is
    // answered.
    if (failing_ && (*failing_ == FailingSearches::every || !namesSchema)) {
      g_variant_unref(attributes);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "The search failed.");
      return;
    }
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
    // An item matches only if each requested key exists among its attributes with an equal value.
    // An empty request therefore matches every item not deleted.
    for (const HeldItem& held : items_) {
      if (held.deleted) continue;
      const auto itemAttributes = attributesOf(held.item);
      bool matches = true;
      GVariantIter wanted;
      g_variant_iter_init(&wanted, attributes);
      const gchar* key = nullptr;
      const gchar* value = nullptr;
      while (g_variant_iter_next(&wanted, "{&s&s}", &key, &value)) {
        auto attribute = itemAttributes.find(key);
        matches = matches && attribute != itemAttributes.end() && attribute->second == value;
      }
      if (matches) g_variant_builder_add(&found, "o", held.path.c_str());
    }
    g_variant_unref(attributes);
    // The second array, of locked items, is always empty.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ao@ao)", &found, g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0)));
  } else if (std::strcmp(method, "GetSecrets") == 0) {
    GVariantIter* paths = nullptr;
    const gchar* session = nullptr;
    g_variant_get(parameters, "(ao&o)", &paths, &session);
    // `sessionOf` has already replied on failure, so only the iterator is freed here.
    if (!sessionOf(sender, session, invocation)) {
      g_variant_iter_free(paths);
      return;
    }
    GVariantBuilder secrets;
    g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
    const gchar* path = nullptr;
    while (g_variant_iter_next(paths, "&o", &path)) {
      // Unknown or deleted paths are left out of the answer rather than reported.
      if (const HeldItem* held = itemAt(path)) {
        g_variant_builder_add(&secrets, "{o@(oayays)}", path, plainSecret(session, held->item.secret));
      }
    }
    g_variant_iter_free(paths);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void FakeSecretService::itemCall(const gchar* sender, const gchar* path, const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) {
  // A missing or deleted item answers NoSuchObject before the method name is looked at.
  HeldItem* held = itemAt(path);
  if (held == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSuchObject",
                                               "The item was deleted.");
  } else if (std::strcmp(method, "GetSecret") == 0) {
    const gchar* session = nullptr;
    g_variant_get(parameters, "(&o)", &session);
    if (!sessionOf(sender, session, invocation)) return;
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@(oayays))", plainSecret(session, held->item.secret)));
  } else if (std::strcmp(method, "SetSecret") == 0) {
    const gchar* session = nullptr;
    GVariant* value = nullptr;
    // The secret's parameters and content type are skipped, since only the bytes are stored.
    g_variant_get(parameters, "((&o@ay@ays))", &session, nullptr, &value, nullptr);
    if (sessionOf(sender, session, invocation)) {
      gsize length = 0;
      const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &length, 1));
      held->item.secret.assign(bytes, bytes + length);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // The bytes variant is unreferenced whether or not the session was accepted.
    g_variant_unref(value);
  } else if (std::strcmp(method, "Delete") == 0) {
    // Only marks the item: later calls, searches and property reads treat it as absent.
    held->deleted = true;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

bool FakeSecretService::sessionOf(const gchar* sender, const gchar* session, GDBusMethodInvocation* invocation) const {
  // Matches the pair (sender, session). On a miss this replies itself, so callers must return
  // without replying again.
  if (sessions_.count({sender, session}) > 0) return true;
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                             "No such session here.");
  return false;
}

// A linear scan that skips deleted entries. `items_` grows only in the constructor, so the
// returned pointer stays valid.
FakeSecretService::HeldItem* FakeSecretService::itemAt(const std::string& path) {
  for (HeldItem& held : items_) {
    if (held.path == path && !held.deleted) return &held;
  }
  return nullptr;
}

GVariant* FakeSecretService::readProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                          const gchar* property, GError** error, gpointer self) {
  // Only the collection declares `Locked`, so this answer needs no check of the path.
  if (std::strcmp(property, "Locked") == 0) return g_variant_new_boolean(FALSE);  // the collection's
  const HeldItem* held = static_cast<FakeSecretService*>(self)->itemAt(path);
  if (held == nullptr) {
    // Reached for deleted items, whose objects are still registered.
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "The item was deleted.");
    return nullptr;
  }
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  // The attributes come out in key order, as `std::map` gives them.
  for (const auto& [key, value] : attributesOf(held->item)) {
    g_variant_builder_add(&attributes, "{ss}", key.c_str(), value.c_str());
  }
  return g_variant_builder_end(&attributes);
}

}  // namespace pelmora::testing
