// Approval notifications over D-Bus, each test on a bus of its own: against a
// notification server of the test's own (what is posted, which answers count,
// what is closed), through the model with real agent requests, and once against
// a real server (dunst) on the test display.
#include <gtest/gtest.h>

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QVariantMap>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/DesktopApprovalNotifications.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "PelmoraApp/Model/PrivateBus.h"
#include "PelmoraApp/Model/SessionMonitor.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TestAgent.h"
#include "VostrandCore/Accounts/TOTP.h"

namespace pelmora::testing {
namespace {

using vostrand::UUID;

const QString notificationsName = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr char sessionPath[] = "/org/freedesktop/login1/session/test";

const QStringList fullCapabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};

}  // namespace

// The notification server: records what it is asked, answers as the test says,
// and sends the signals the test tells it to.
class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notification {
    QString appName;
    uint replacesID = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint id = 0;
  };

  FakeNotificationServer(QDBusConnection connection, QStringList capabilities, uint firstID = 1)
      : connection_(std::move(connection)), capabilities_(std::move(capabilities)), nextID_(firstID) {}

  bool start() {
    return connection_.registerObject(notificationsPath, this,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           connection_.registerService(notificationsName);
  }
  void stop() {
    connection_.unregisterService(notificationsName);
    connection_.unregisterObject(notificationsPath);
  }
  const QDBusConnection& connection() const { return connection_; }

  void invoke(uint id, const QString& action) { emit ActionInvoked(id, action); }
  void closed(uint id, uint reason) { emit NotificationClosed(id, reason); }

  std::vector<Notification> notifications;
  std::vector<uint> closedByClient;
  int capabilityQuestions = 0;
  bool failNotify = false;
  // Runs while Notify is being answered.
  std::function<void()> duringNotify;

 public slots:
  QStringList GetCapabilities() {
    ++capabilityQuestions;
    return capabilities_;
  }
  uint Notify(const QString& appName, uint replacesID, const QString& /*icon*/, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    if (duringNotify) duringNotify();
    if (failNotify) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("too many notifications"));
      return 0;
    }
    const uint id = replacesID != 0 ? replacesID : nextID_++;
    notifications.push_back(Notification{appName, replacesID, summary, body, actions, hints, expireTimeout, id});
    return id;
  }
  void CloseNotification(uint id) { closedByClient.push_back(id); }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("Pelmora tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
  }

 signals:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  QDBusConnection connection_;
  QStringList capabilities_;
  uint nextID_;
};

// The screen saver: active or not, or failing to say.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  bool active = false;
  bool fail = false;

 public slots:
  bool GetActive() {
    if (fail) sendErrorReply(QDBusError::Failed, QStringLiteral("no idea"));
    return active;
  }
};

// logind's session object with its LockedHint.
class FakeLoginSession : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(bool LockedHint READ lockedHint)

 public:
  bool locked = false;
  bool lockedHint() const { return locked; }
};

namespace {

// What the notifications tell the model.
struct Answers {
  std::vector<UUID> opened;
  std::vector<std::pair<UUID, bool>> decided;

  void listen(ApprovalNotifications& notifications) {
    notifications.openApproval = [this](const UUID& id) { opened.push_back(id); };
    notifications.decideApproval = [this](const UUID& id, bool approved) { decided.emplace_back(id, approved); };
  }
  std::size_t count() const { return opened.size() + decided.size(); }
};

// One call of notify: its completions, and whether the request is still the
// one on screen.
struct Request {
  UUID id = UUID::random();
  bool current = true;
  std::vector<bool> completions;

  std::function<bool()> isCurrent() {
    return [this] { return current; };
  }
  std::function<void(bool)> completion() {
    return [this](bool delivered) { completions.push_back(delivered); };
  }
};

class NotificationBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    preferences->setLanguage(QStringLiteral("en"));
    monitor.watch(bus.connect(), bus.connect(), QString::fromLatin1(sessionPath));
  }

  // The server with these capabilities, owning the name.
  FakeNotificationServer& startServer(const QStringList& capabilities = fullCapabilities, uint firstID = 1) {
    servers.push_back(std::make_unique<FakeNotificationServer>(bus.connect(), capabilities, firstID));
    EXPECT_TRUE(servers.back()->start());
    EXPECT_TRUE(bus.waitForOwner(notificationsName));
    return *servers.back();
  }

  // Asking the session monitor whether the session is locked, or without a way to ask.
  DesktopApprovalNotifications& makeNotifications(bool withLockCheck = true) {
    QDBusConnection client = bus.connect();
    clientName = client.baseService();
    DesktopApprovalNotifications::SessionLockCheck lockCheck;
    if (withLockCheck) {
      lockCheck = [this](std::function<void(bool)> reply) { monitor.checkLocked(std::move(reply)); };
    }
    notifications = std::make_unique<DesktopApprovalNotifications>(client, std::move(lockCheck));
    answers.listen(*notifications);
    return *notifications;
  }

  void notify(Request& request, const QString& question = QStringLiteral("Allow Agent to get a code for Bank?")) {
    notifications->notify(request.id, question, request.isCurrent(), request.completion());
  }

  // Posts `request` on `server` and waits until it is delivered; its id there.
  uint post(FakeNotificationServer& server, Request& request) {
    const std::size_t before = server.notifications.size();
    notify(request);
    EXPECT_TRUE(waitUntil([&] { return !request.completions.empty(); }));
    EXPECT_EQ(request.completions, std::vector<bool>{true});
    EXPECT_EQ(server.notifications.size(), before + 1);
    return server.notifications.size() > before ? server.notifications.back().id : 0;
  }

  // Once this returns, everything `from` sent to the notifications' connection
  // before has been handled: the bus keeps one sender's messages in order.
  void flushFrom(const QDBusConnection& from) {
    QDBusConnection connection = from;
    const QDBusPendingCall pending = connection.asyncCall(QDBusMessage::createMethodCall(
        clientName, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }));
    drainEvents();
  }

  PrivateBus bus;
  ScopedPreferences preferences;
  SessionMonitor monitor;
  std::vector<std::unique_ptr<FakeNotificationServer>> servers;
  std::unique_ptr<DesktopApprovalNotifications> notifications;
  Answers answers;
  // The notifications' unique name on the bus.
  QString clientName;
};

TEST_F(NotificationBusTest, NotifyPostsTheQuestionWithTheApprovalActions) {
  const QString question =
      QStringLiteral("Allow <a href=\"https://evil.example\">Agent</a> & <img src=\"x\"/> to get a code for Bank?");
  struct Case {
    QStringList capabilities;
    QString body;
  };
  const std::vector<Case> cases{
      // A server that renders markup gets the names as text.
      {fullCapabilities,
       QStringLiteral("Allow &lt;a href=&quot;https://evil.example&quot;&gt;Agent&lt;/a&gt; &amp; &lt;img "
                      "src=&quot;x&quot;/&gt; to get a code for Bank?")},
      // One that shows plain text gets the question as it is.
      {{QStringLiteral("actions"), QStringLiteral("body")}, question},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities.join(QLatin1Char(',')).toStdString());
    preferences->setLanguage(QStringLiteral("en"));
    FakeNotificationServer& server = startServer(c.capabilities);
    makeNotifications();

    Request request;
    notify(request, question);
    ASSERT_TRUE(waitUntil([&] { return !request.completions.empty(); }));
    drainEvents();
    EXPECT_EQ(request.completions, std::vector<bool>{true});
    ASSERT_EQ(server.notifications.size(), 1u);
    const auto& posted = server.notifications[0];
    EXPECT_EQ(posted.appName, "Pelmora");
    EXPECT_EQ(posted.replacesID, 0u);
    EXPECT_EQ(posted.summary, "Pelmora");
    EXPECT_EQ(posted.body, c.body);
    EXPECT_EQ(posted.actions, (QStringList{"default", "Open Pelmora", "agent-code-allow-once", "Allow once",
                                           "agent-code-deny", "Deny"}));
    EXPECT_EQ(posted.hints.value("category").toString(), "agent-code-approval");
    EXPECT_EQ(posted.hints.value("desktop-entry").toString(), "pelmora");
    EXPECT_EQ(posted.expireTimeout, 60000);

    // The action titles follow the language of the moment.
    preferences->setLanguage(QStringLiteral("nl"));
    Request later;
    post(server, later);
    EXPECT_EQ(server.notifications.back().actions,
              (QStringList{"default", "Open Pelmora", "agent-code-allow-once", "Sta één keer toe", "agent-code-deny",
                           "Weiger"}));

    notifications.reset();
    server.stop();
    ASSERT_TRUE(bus.waitForOwner(notificationsName, false));
  }
}

TEST_F(NotificationBusTest, NotDeliveredWithoutAServerThatShowsTheQuestionAndItsActions) {
  struct Case {
    const char* name;
    std::optional<QStringList> capabilities;  // none: no server at all
    bool notifyFails = false;
  };
  const std::vector<Case> cases{
      {"no server", std::nullopt},
      {"no actions", QStringList{"body", "body-markup"}},
      {"no body", QStringList{"actions"}},
      {"Notify fails", fullCapabilities, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNotificationServer* server = nullptr;
    if (c.capabilities) {
      server = &startServer(*c.capabilities);
      server->failNotify = c.notifyFails;
    }
    makeNotifications();

    // A request answered before the server replied gets no completion at all;
    // the one still on screen hears that nothing was shown.
    Request answered;
    notify(answered);
    answered.current = false;
    Request onScreen;
    notify(onScreen);
    ASSERT_TRUE(waitUntil([&] { return !onScreen.completions.empty(); }));
    drainEvents();
    EXPECT_EQ(onScreen.completions, std::vector<bool>{false});
    EXPECT_TRUE(answered.completions.empty());
    if (server) {
      EXPECT_TRUE(server->notifications.empty());
      server->stop();
      ASSERT_TRUE(bus.waitForOwner(notificationsName, false));
    }
    notifications.reset();
  }
}

TEST_F(NotificationBusTest, ARequestAnsweredWhileItsNotificationIsPostedLosesIt) {
  FakeNotificationServer& server = startServer();
  makeNotifications();
  Request request;
  server.duringNotify = [&] { request.current = false; };
  notify(request);
  ASSERT_TRUE(waitUntil([&] { return !server.closedByClient.empty(); }));
  ASSERT_EQ(server.notifications.size(), 1u);
  EXPECT_EQ(server.closedByClient, std::vector<uint>{server.notifications[0].id});
  drainEvents();
  EXPECT_TRUE(request.completions.empty());
  // Nothing of it is left to answer.
  server.invoke(server.notifications[0].id, DesktopApprovalNotifications::allowActionID);
  flushFrom(server.connection());
  EXPECT_EQ(answers.count(), 0u);
}

TEST_F(NotificationBusTest, AnswersCountOnlyFromThePostingServerForNotificationsStillTracked) {
  FakeNotificationServer& server = startServer();
  makeNotifications();
  Request a;
  Request b;
  const uint idA = post(server, a);
  const uint idB = post(server, b);

  // The body click, deny and allow (the session is not locked: no lock service
  // on this bus) reach the model.
  server.invoke(idA, QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([&] { return answers.count() == 1; }));
  EXPECT_EQ(answers.opened, std::vector<UUID>{a.id});
  server.invoke(idA, QStringLiteral("agent-code-deny"));
  server.invoke(idB, QStringLiteral("agent-code-allow-once"));
  ASSERT_TRUE(waitUntil([&] { return answers.count() == 3; }));
  EXPECT_EQ(answers.decided, (std::vector<std::pair<UUID, bool>>{{a.id, false}, {b.id, true}}));

  // Other actions, and ids that are not ours, change nothing.
  server.invoke(idA, QStringLiteral("agent-code-allow-always"));
  server.invoke(idB + 100, QStringLiteral("agent-code-allow-once"));
  flushFrom(server.connection());
  EXPECT_EQ(answers.count(), 3u);

  // Another program on the bus cannot answer, neither by a broadcast nor by a
  // signal addressed to us.
  QDBusConnection forger = bus.connect();
  QDBusMessage broadcast = QDBusMessage::createSignal(notificationsPath, notificationsName, "ActionInvoked");
  broadcast << idA << QStringLiteral("agent-code-allow-once");
  ASSERT_TRUE(forger.send(broadcast));
  QDBusMessage addressed =
      QDBusMessage::createTargetedSignal(clientName, notificationsPath, notificationsName, "ActionInvoked");
  addressed << idB << QStringLiteral("agent-code-allow-once");
  ASSERT_TRUE(forger.send(addressed));
  flushFrom(forger);
  EXPECT_EQ(answers.count(), 3u);

  // Dismissing closes the notification on the server and ends its answers;
  // one the user closed on the server is forgotten as well.
  notifications->dismiss(b.id);
  server.closed(idA, 2);
  server.invoke(idA, QStringLiteral("default"));
  server.invoke(idB, QStringLiteral("default"));
  flushFrom(server.connection());
  EXPECT_EQ(answers.count(), 3u);
  notifications->dismiss(a.id);  // closed already: nothing to send
  notifications->dismiss(b.id);  // dismissed already
  Request c;
  const uint idC = post(server, c);
  notifications->dismiss(c.id);
  ASSERT_TRUE(waitUntil([&] { return server.closedByClient.size() >= 2; }));
  EXPECT_EQ(server.closedByClient, (std::vector<uint>{idB, idC}));

  // A new server on the name may hand out the same ids: it cannot answer what
  // the old one showed, only its own notifications.
  Request d;
  const uint idD = post(server, d);
  server.stop();
  ASSERT_TRUE(bus.waitForOwner(notificationsName, false));
  FakeNotificationServer& next = startServer(fullCapabilities, idD);
  next.invoke(idD, QStringLiteral("agent-code-allow-once"));
  flushFrom(next.connection());
  EXPECT_EQ(answers.count(), 3u);
  Request e;
  ASSERT_EQ(post(next, e), idD);
  next.invoke(idD, QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([&] { return answers.count() == 4; }));
  EXPECT_EQ(answers.opened.back(), e.id);
  // Posted again, the request the old server showed gets a notification of its
  // own: the old server's id names another notification on the new one.
  d.completions.clear();
  post(next, d);
  EXPECT_EQ(next.notifications.back().replacesID, 0u);
  EXPECT_NE(next.notifications.back().id, idD);
}

TEST_F(NotificationBusTest, AllowFromANotificationCountsOnlyWhileTheSessionIsUnlocked) {
  FakeNotificationServer& server = startServer();
  makeNotifications();
  struct Case {
    const char* name;
    std::optional<bool> screenSaverActive;  // none: no screen saver
    bool screenSaverFails;
    std::optional<bool> loginLocked;  // none: no logind
    bool locked;
  };
  const std::vector<Case> cases{
      {"no lock service", std::nullopt, false, std::nullopt, false},
      {"both say unlocked", false, false, false, false},
      {"screen saver active", true, false, false, true},
      {"logind says locked", false, false, true, true},
      {"screen saver cannot say", false, true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDBusConnection services = bus.connect();
    FakeScreenSaver screenSaver;
    FakeLoginSession login;
    if (c.screenSaverActive) {
      screenSaver.active = *c.screenSaverActive;
      screenSaver.fail = c.screenSaverFails;
      ASSERT_TRUE(services.registerObject("/org/freedesktop/ScreenSaver", &screenSaver,
                                          QDBusConnection::ExportAllSlots));
      ASSERT_TRUE(services.registerService("org.freedesktop.ScreenSaver"));
    }
    if (c.loginLocked) {
      login.locked = *c.loginLocked;
      ASSERT_TRUE(services.registerObject(sessionPath, &login, QDBusConnection::ExportAllProperties));
      ASSERT_TRUE(services.registerService("org.freedesktop.login1"));
    }

    Request request;
    const uint id = post(server, request);
    const std::size_t before = answers.count();
    server.invoke(id, QStringLiteral("agent-code-allow-once"));
    ASSERT_TRUE(waitUntil([&] { return answers.count() == before + 1; }));
    if (c.locked) {
      // Brought forward in the window, behind the lock, instead.
      EXPECT_EQ(answers.opened.back(), request.id);
      EXPECT_TRUE(answers.decided.empty() || answers.decided.back().first != request.id);
    } else {
      EXPECT_EQ(answers.decided.back(), std::make_pair(request.id, true));
    }
    // Deny needs no unlocked session.
    server.invoke(id, QStringLiteral("agent-code-deny"));
    ASSERT_TRUE(waitUntil([&] { return answers.count() == before + 2; }));
    EXPECT_EQ(answers.decided.back(), std::make_pair(request.id, false));

    services.unregisterService("org.freedesktop.ScreenSaver");
    services.unregisterService("org.freedesktop.login1");
    services.unregisterObject("/org/freedesktop/ScreenSaver");
    services.unregisterObject(sessionPath);
    ASSERT_TRUE(bus.waitForOwner("org.freedesktop.ScreenSaver", false));
    ASSERT_TRUE(bus.waitForOwner("org.freedesktop.login1", false));
  }

  // With no way to ask, the session counts as locked, unlocked though it is.
  makeNotifications(false);
  Request request;
  const uint id = post(server, request);
  const std::size_t before = answers.count();
  server.invoke(id, QStringLiteral("agent-code-allow-once"));
  ASSERT_TRUE(waitUntil([&] { return answers.count() == before + 1; }));
  EXPECT_EQ(answers.opened.back(), request.id);
  EXPECT_TRUE(answers.decided.empty() || answers.decided.back().first != request.id);
}

// Through the model: an agent's request is posted, answered from the
// notification, and its notification closed after every answer and after the
// time limit.
TEST_F(NotificationBusTest, TheModelIsAnsweredFromItsNotificationsAndClosesThem) {
  FakeNotificationServer& server = startServer();
  makeNotifications();
  preferences->setLanguage(QStringLiteral("nl"));
  ModelDoubles doubles;
  const vostrand::OTPAccount account(UUID::random(), "Bank", "me", "JBSWY3DPEHPK3PXP", vostrand::OTPAlgorithm::sha1, 6,
                                     30, true);
  doubles.vault.add(account);
  AppModel::Dependencies dependencies = doubles.modelDependencies(preferences.get());
  dependencies.notifications = notifications.get();
  dependencies.approvalTimeout = std::chrono::milliseconds(2000);
  AppModel model(std::move(dependencies));
  model.start();
  drainEvents();
  ASSERT_TRUE(model.apiRunning());

  // Pair an agent and let it ask for every code.
  TestAgent agent;
  const auto now = [&] { return static_cast<std::int64_t>(doubles.clock.now().secondsSince1970); };
  const std::uint16_t port = doubles.port;
  ASSERT_EQ(parseResponse(roundTrip(port, requestText(port, "POST", "/v1/pair",
                                                      TestAgent::text(agent.pairing("Build <b>agent</b>", now())))))
                ->status,
            202);
  doubles.scheduler.advance(1);
  ASSERT_EQ(model.pendingPairings().size(), 1u);
  model.decidePairing(model.pendingPairings()[0].id, true);
  if (doubles.authenticator.waiting() > 0) doubles.authenticator.answer(true);
  drainEvents();
  model.setGrant(vostrand::GrantMode::confirm, agent.id, account.id, std::nullopt);
  if (doubles.authenticator.waiting() > 0) doubles.authenticator.answer(true);
  drainEvents();
  const auto sessionID = [&] {
    const auto answer = parseResponse(roundTrip(port, requestText(port, "GET", "/v1/challenge")));
    return *UUID::parse(nlohmann::json::parse(answer->body).at("session_id").get<std::string>());
  };
  const auto requestCode = [&](const std::string& purpose) {
    return requestCodeOnItsOwnThread(
        port, TestAgent::text(agent.request("otp", account.id, sessionID(), now(), purpose)));
  };
  // The answer travels through the main thread: keep it running while waiting.
  const auto replyTo = [](std::future<AgentReply>& reply) {
    EXPECT_TRUE(waitUntil(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return reply.get();
  };
  const auto nextNotification = [&](std::size_t count) {
    EXPECT_TRUE(waitUntil([&] { return server.notifications.size() == count; }));
    return server.notifications.size() == count ? server.notifications.back().id : 0u;
  };

  auto allowed = requestCode("een");
  const uint first = nextNotification(1);
  EXPECT_EQ(server.notifications[0].body,
            L10n::tr("approval.agent.question", "Build <b>agent</b>", "Bank: me").toHtmlEscaped());
  server.invoke(first, QStringLiteral("agent-code-allow-once"));
  const AgentReply one = replyTo(allowed);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body.value("otp", ""), vostrand::TOTP::code(account, doubles.clock.now()));
  ASSERT_TRUE(waitUntil([&] { return server.closedByClient.size() == 1; }));
  EXPECT_EQ(server.closedByClient.back(), first);

  auto denied = requestCode("twee");
  const uint second = nextNotification(2);
  server.invoke(second, QStringLiteral("agent-code-deny"));
  const AgentReply two = replyTo(denied);
  EXPECT_EQ(two.status, 403);
  EXPECT_EQ(two.body.value("error", ""), "approval_denied");
  ASSERT_TRUE(waitUntil([&] { return server.closedByClient.size() == 2; }));
  EXPECT_EQ(server.closedByClient.back(), second);

  // Nobody answers: the time runs out, the agent is denied, the notification goes.
  auto expired = requestCode("drie");
  const uint third = nextNotification(3);
  EXPECT_EQ(replyTo(expired).status, 403);
  ASSERT_TRUE(waitUntil([&] { return server.closedByClient.size() == 3; }));
  EXPECT_EQ(server.closedByClient.back(), third);
  EXPECT_FALSE(model.activeApproval());
}

// A real notification server: dunst on the test display, on a bus of the
// test's own. Its context menu runs a chooser of ours that picks the allow
// action, as a user would from dunst's menu.
TEST(RealNotificationServerTest, DunstShowsTheApprovalAndSendsItsActionsBack) {
  const QString display = qEnvironmentVariable("PELMORA_TEST_DISPLAY");
  if (display.isEmpty()) GTEST_SKIP() << "needs the test display: run under scripts/with-test-services.sh";
  const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
  const QString dunstctl = QStandardPaths::findExecutable(QStringLiteral("dunstctl"));
  ASSERT_FALSE(dunst.isEmpty() || dunstctl.isEmpty()) << "dunst is missing: run scripts/install-deps.sh";

  PrivateBus bus;
  ASSERT_TRUE(bus.running());
  ScopedPreferences preferences;
  preferences->setLanguage(QStringLiteral("nl"));
  TemporaryDirectory folder;
  const auto chooser = folder.path() / "choose";
  std::ofstream(chooser) << "#!/bin/sh\nexec grep -m1 -F ',agent-code-allow-once]'\n";
  std::filesystem::permissions(chooser, std::filesystem::perms::owner_all);
  const auto config = folder.path() / "dunstrc";
  std::ofstream(config) << "[global]\n    markup = full\n    dmenu = " << chooser.string() << "\n";

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  QProcess server;
  server.setProcessEnvironment(environment);
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(dunst, {QStringLiteral("-config"), QString::fromStdString(config.string())});
  ASSERT_TRUE(server.waitForStarted());
  struct Stop {
    QProcess& process;
    ~Stop() {
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
      process.waitForFinished(5000);
    }
  } stop{server};
  ASSERT_TRUE(bus.waitForOwner(notificationsName));

  const auto control = [&](const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(dunstctl, arguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  };
  const auto displayed = [&] { return control({QStringLiteral("count"), QStringLiteral("displayed")}); };

  SessionMonitor monitor;
  monitor.watch(bus.connect(), bus.connect(), QString::fromLatin1(sessionPath));
  DesktopApprovalNotifications notifications(
      bus.connect(), [&](std::function<void(bool)> reply) { monitor.checkLocked(std::move(reply)); });
  Answers answers;
  answers.listen(notifications);

  // Posted and on screen; allow from dunst's menu comes back as an allow.
  Request allowed;
  notifications.notify(allowed.id, L10n::tr("approval.agent.question", "Build <b>agent</b>", "Bank: me"),
                       allowed.isCurrent(), allowed.completion());
  ASSERT_TRUE(waitUntil([&] { return !allowed.completions.empty(); }));
  EXPECT_EQ(allowed.completions, std::vector<bool>{true});
  EXPECT_TRUE(waitUntil([&] { return displayed() == "1"; }));
  control({QStringLiteral("context")});
  ASSERT_TRUE(waitUntil([&] { return answers.count() == 1; }));
  EXPECT_EQ(answers.decided, (std::vector<std::pair<UUID, bool>>{{allowed.id, true}}));
  notifications.dismiss(allowed.id);
  EXPECT_TRUE(waitUntil([&] { return displayed() == "0"; }));

  // A click on the notification opens the approval.
  Request opened;
  notifications.notify(opened.id, QStringLiteral("Sta Agent toe?"), opened.isCurrent(), opened.completion());
  ASSERT_TRUE(waitUntil([&] { return !opened.completions.empty(); }));
  EXPECT_TRUE(waitUntil([&] { return displayed() == "1"; }));
  control({QStringLiteral("action"), QStringLiteral("0")});
  ASSERT_TRUE(waitUntil([&] { return answers.count() == 2; }));
  EXPECT_EQ(answers.opened, std::vector<UUID>{opened.id});
  notifications.dismiss(opened.id);
  EXPECT_TRUE(waitUntil([&] { return displayed() == "0"; }));
}

}  // namespace
}  // namespace pelmora::testing

#include "DesktopApprovalNotificationsTests.moc"
