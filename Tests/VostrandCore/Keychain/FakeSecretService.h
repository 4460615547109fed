#pragma once

#include <gio/gio.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"

// A stand-in for the Secret Service on the session bus, for faults the real
// one cannot be made to show. It opens plain sessions and names an unlocked
// default collection. Either it holds no items and its searches find nothing
// or fail with org.freedesktop.DBus.Error.Failed, as it is told; or it holds
// items that can be found, read, changed and deleted, and answers a session
// that it did not open for the caller with an ordinary error
// (org.freedesktop.DBus.Error.InvalidArgs), not with the Secret Service's
// NoSession. It answers on a thread and a bus connection of its own, so that
// the process that made it can use it through the code under test.
namespace pelmora::testing {

class FakeSecretService {
 public:
  enum class FailingSearches {
    every,
    // Only the ones that do not name a schema: those by service and item name
    // that tell a locked item from a missing one.
    withoutSchema,
  };

  // An ordinary item of the collection.
  struct Item {
    std::string service;
    std::string account;
    vostrand::Bytes secret;
  };

  // Owns org.freedesktop.secrets on the session bus once constructed; throws
  // std::runtime_error when it cannot.
  explicit FakeSecretService(FailingSearches failing);
  // Holds `items`, at the collection's paths 1, 2, ... in this order.
  explicit FakeSecretService(std::vector<Item> items);
  // Gives the name up before it leaves the bus, so that another can take it at
  // once.
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

 private:
  struct HeldItem {
    std::string path;
    Item item;
    bool deleted = false;
  };

  void start();
  static void handleCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* readProperty(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                const gchar* property, GError** error, gpointer self);
  void serviceCall(const gchar* sender, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void itemCall(const gchar* sender, const gchar* path, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation);
  // False, with the error answered, when `session` is not one this service
  // opened for `sender`.
  bool sessionOf(const gchar* sender, const gchar* session, GDBusMethodInvocation* invocation) const;
  HeldItem* itemAt(const std::string& path);
  void serve();
  void release();

  // Set for the stand-in without items.
  std::optional<FailingSearches> failing_;
  // Touched only on the serving thread once it runs.
  std::vector<HeldItem> items_;
  std::set<std::pair<std::string, std::string>> sessions_;
  int sessionCount_ = 0;

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace pelmora::testing
