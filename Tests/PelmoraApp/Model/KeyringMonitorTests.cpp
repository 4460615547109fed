// The keyring monitor's unlock request against a Secret Service of the test's
// own on a private bus, which answers as each case says: the ways a request
// can end, each of which must let the next request ask the service again.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>

#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/KeyringMonitor.h"
#include "PelmoraApp/Model/PrivateBus.h"

namespace pelmora::testing {
namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");

// Answers ReadAlias, Unlock and a prompt's Prompt as told, and records the
// calls. Each Unlock that needs a prompt hands out a prompt path of its own.
class StandInSecretService final : public QDBusVirtualObject {
 public:
  enum class UnlockAnswer { prompt, noPrompt, error };
  enum class PromptAnswer { shown, error };

  QString alias = loginCollection;
  UnlockAnswer unlockAnswer = UnlockAnswer::prompt;
  PromptAnswer promptAnswer = PromptAnswer::shown;

  int aliasReads = 0;
  std::vector<QList<QDBusObjectPath>> unlocks;
  std::vector<QString> prompts;

  // Answers as at first, with nothing recorded.
  void reset() {
    alias = loginCollection;
    unlockAnswer = UnlockAnswer::prompt;
    promptAnswer = PromptAnswer::shown;
    aliasReads = 0;
    unlocks.clear();
    prompts.clear();
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection bus = connection;
    const QString member = message.member();
    if (message.path() == secretsPath && message.interface() == serviceInterface && member == u"ReadAlias") {
      ++aliasReads;
      bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(alias))));
      return true;
    }
    if (message.path() == secretsPath && message.interface() == serviceInterface && member == u"Unlock") {
      unlocks.push_back(qdbus_cast<QList<QDBusObjectPath>>(message.arguments().value(0)));
      switch (unlockAnswer) {
        case UnlockAnswer::error:
          bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"),
                                            QStringLiteral("no such collection")));
          break;
        case UnlockAnswer::noPrompt:
          bus.send(message.createReply(
              {QVariant::fromValue(unlocks.back()), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}));
          break;
        case UnlockAnswer::prompt:
          bus.send(message.createReply(
              {QVariant::fromValue(QList<QDBusObjectPath>{}),
               QVariant::fromValue(QDBusObjectPath(secretsPath + QStringLiteral("/prompt/%1").arg(unlocks.size())))}));
          break;
      }
      return true;
    }
    if (message.interface() == promptInterface && member == u"Prompt") {
      prompts.push_back(message.path());
      if (promptAnswer == PromptAnswer::error) {
        // What a keyring daemon answers when no prompter can be started.
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                          QStringLiteral("no prompter")));
      } else {
        bus.send(message.createReply());
      }
      return true;
    }
    return false;
  }

  // The shown prompt at `path` ends: the user unlocked or dismissed it.
  static void complete(QDBusConnection bus, const QString& path, bool dismissed) {
    QDBusMessage signal = QDBusMessage::createSignal(path, promptInterface, QStringLiteral("Completed"));
    signal << dismissed << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>{})));
    bus.send(signal);
  }
};

// The service on a bus of its own, registered before the monitor starts to
// watch, so that its arrival is no word of a daemon taking over.
class KeyringMonitorBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    service.emplace(bus.connect());
    ASSERT_TRUE(service->isConnected());
    ASSERT_TRUE(service->registerVirtualObject(secretsPath, &secrets, QDBusConnection::SubPath));
    ASSERT_TRUE(service->registerService(secretsName));
    monitor.watch(bus.connect());
  }

  void TearDown() override {
    if (service) {
      service->unregisterService(secretsName);
      service->unregisterObject(secretsPath, QDBusConnection::UnregisterTree);
    }
    drainEvents();
  }

  PrivateBus bus;
  StandInSecretService secrets;
  std::optional<QDBusConnection> service;
  KeyringMonitor monitor;
};

// However a request ends, it says so once, and a later request (the codes
// page's unlock button) asks the service again: a request that never ended
// would swallow every later one.
TEST_F(KeyringMonitorBusTest, EveryWayARequestEndsLetsTheNextOneAskAgain) {
  using Unlock = StandInSecretService::UnlockAnswer;
  using Prompt = StandInSecretService::PromptAnswer;
  struct Case {
    const char* name;
    QString alias;
    Unlock unlock;
    Prompt prompt;
    // Prompts the service is asked to show for each request.
    std::size_t promptsPerRequest;
  };
  const std::vector<Case> cases{
      {"a prompt that cannot be shown", loginCollection, Unlock::prompt, Prompt::error, 1},
      {"a prompt that is shown and then completes", loginCollection, Unlock::prompt, Prompt::shown, 1},
      {"unlocked without a prompt", loginCollection, Unlock::noPrompt, Prompt::shown, 0},
      {"an unlock that fails", loginCollection, Unlock::error, Prompt::shown, 0},
      {"no default collection", QStringLiteral("/"), Unlock::prompt, Prompt::shown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets.reset();
    secrets.alias = c.alias;
    secrets.unlockAnswer = c.unlock;
    secrets.promptAnswer = c.prompt;
    const bool hasCollection = c.alias != QStringLiteral("/");
    QSignalSpy changes(&monitor, &KeyringMonitor::changed);

    for (int request = 1; request <= 2; ++request) {
      SCOPED_TRACE("request " + std::to_string(request));
      monitor.requestUnlock();
      ASSERT_TRUE(waitUntil([&] { return secrets.aliasReads == request; }));
      if (hasCollection) {
        ASSERT_TRUE(waitUntil([&] { return secrets.unlocks.size() == static_cast<std::size_t>(request); }));
        EXPECT_EQ(secrets.unlocks.back(), QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)});
      }
      const std::size_t prompts = c.promptsPerRequest * static_cast<std::size_t>(request);
      ASSERT_TRUE(waitUntil([&] { return secrets.prompts.size() == prompts; }));
      if (c.promptsPerRequest > 0) {
        const QString expected = secretsPath + QStringLiteral("/prompt/%1").arg(request);
        EXPECT_EQ(secrets.prompts.back(), expected);
        if (c.prompt == Prompt::shown) StandInSecretService::complete(*service, expected, true);
      }
      ASSERT_TRUE(waitUntil([&] { return changes.count() == request; })) << "the request did not end";
    }
    // Nothing else ended, and nothing asked the service again.
    drainEvents();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(secrets.aliasReads, 2);
    EXPECT_EQ(secrets.unlocks.size(), hasCollection ? 2u : 0u);
  }
}

}  // namespace
}  // namespace pelmora::testing
