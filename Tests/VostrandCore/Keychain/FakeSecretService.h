#pragma once

#include <gio/gio.h>

#include <thread>

// A stand-in for the Secret Service on the session bus, for a fault the real
// one cannot be made to show: its searches fail. It opens plain sessions,
// names an unlocked default collection and holds no items; a search either
// finds nothing or fails with org.freedesktop.DBus.Error.Failed, as it is
// told. It answers on a thread and a bus connection of its own, so that the
// process that made it can use it through the code under test.
namespace pelmora::testing {

class FakeSecretService {
 public:
  enum class FailingSearches {
    every,
    // Only the ones that do not name a schema: those by service and item name
    // that tell a locked item from a missing one.
    withoutSchema,
  };

  // Owns org.freedesktop.secrets on the session bus once constructed; throws
  // std::runtime_error when it cannot.
  explicit FakeSecretService(FailingSearches failing);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

 private:
  static void handleCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* readProperty(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                const gchar* property, GError** error, gpointer self);
  void serve();
  void release();

  FailingSearches failing_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace pelmora::testing
