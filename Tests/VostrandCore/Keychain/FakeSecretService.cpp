#include "VostrandCore/Keychain/FakeSecretService.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace pelmora::testing {

namespace {

constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";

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
    "    <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
    "  </interface>"
    "  <interface name='org.freedesktop.Secret.Collection'>"
    "    <property name='Locked' type='b' access='read'/>"
    "  </interface>"
    "</node>";

[[noreturn]] void failed(const std::string& what, GError* error) {
  const std::string message = what + ": " + (error != nullptr ? error->message : "unknown");
  g_clear_error(&error);
  throw std::runtime_error(message);
}

}  // namespace

FakeSecretService::FakeSecretService(FailingSearches failing)
    : failing_(failing), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // Calls are dispatched in the context that is the thread's default when the
  // objects are registered: the one the serving thread runs.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  GDBusNodeInfo* node = bus_ != nullptr ? g_dbus_node_info_new_for_xml(kInterfaces, &error) : nullptr;
  if (node != nullptr) {
    static const GDBusInterfaceVTable vtable{&FakeSecretService::handleCall, &FakeSecretService::readProperty,
                                             nullptr, {}};
    const bool registered =
        g_dbus_connection_register_object(bus_, kServicePath, node->interfaces[0], &vtable, this, nullptr, &error) !=
            0 &&
        g_dbus_connection_register_object(bus_, kCollectionPath, node->interfaces[1], &vtable, this, nullptr,
                                          &error) != 0;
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
        ready_ = result == 1;  // the primary owner
      }
    }
  }
  g_main_context_pop_thread_default(context_);
  if (!ready_) {
    release();
    failed("the stand-in Secret Service could not start", error);
  }
  thread_ = std::thread([this] { serve(); });
}

FakeSecretService::~FakeSecretService() {
  if (thread_.joinable()) {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  release();
}

void FakeSecretService::release() {
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_clear_object(&bus_);
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
}

void FakeSecretService::serve() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

void FakeSecretService::handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  const auto& service = *static_cast<FakeSecretService*>(self);
  if (std::strcmp(method, "OpenSession") == 0) {
    const gchar* algorithm = nullptr;
    g_variant_get_child(parameters, 0, "&s", &algorithm);
    if (std::strcmp(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "Only plain sessions here.");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
  } else if (std::strcmp(method, "ReadAlias") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollectionPath));
  } else if (std::strcmp(method, "SearchItems") == 0) {
    GVariant* attributes = g_variant_get_child_value(parameters, 0);
    const gchar* schema = nullptr;
    const bool namesSchema = g_variant_lookup(attributes, "xdg:schema", "&s", &schema);
    g_variant_unref(attributes);
    if (service.failing_ == FailingSearches::every || !namesSchema) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "The search failed.");
      return;
    }
    GVariant* none[] = {g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0)};
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(none, 2));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* FakeSecretService::readProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                          GError**, gpointer) {
  return g_variant_new_boolean(FALSE);  // the collection's Locked: the only property
}

}  // namespace pelmora::testing
