// The application as a whole on the test display with its tray host: one model,
// the main window and the tray icon; the icon while an approval waits and in
// the desktop's colour scheme; closing the window leaves the application running.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Look/DesktopSettings.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/PelmoraApplication.h"
#include "PelmoraApp/Shell/WindowChrome.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using testing::waitUntil;

// The desktop's settings portal, answering on a session bus of the test's own
// (so that the scheme it sets reaches no other test): `Read` of the colour
// scheme and its `SettingChanged` signal.
class DesktopDouble : public QDBusVirtualObject {
 public:
  static constexpr uint kNoPreference = 0, kDark = 1, kLight = 2;
  static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
  static inline const QString kConnection = QStringLiteral("pelmora-test-desktop");

  // Starts a private session bus from a generated config in the temporary directory, reads its
  // address, connects under kConnection, exports this object at the portal path and takes the
  // portal's service name. Any failing step returns early and leaves settings_ null, which the
  // test then reports through settings().
  explicit DesktopDouble(uint scheme) : scheme_(scheme) {
    QFile config(directory_.filePath(QStringLiteral("bus.conf")));
    // An invalid temporary directory or an unwritable config means the daemon is never started, so
    // the destructor finds it NotRunning and skips terminating it.
    if (!directory_.isValid() || !config.open(QIODevice::WriteOnly)) return;
    // The policy lets any name be owned and any destination be reached, so the double can claim
    // the portal's name. The listen address is a socket directory inside the temporary folder, so
    // the bus goes away with the folder.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                "</policy></busconfig>")
                     .arg(directory_.path())
                     .toUtf8());
    // Closing flushes the config to disk before dbus-daemon reads it.
    config.close();
    // --nofork keeps the daemon a direct child of this QProcess, so the destructor can terminate
    // it. --print-address=1 writes the bus address as one line on its standard output.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + config.fileName()});
    if (!daemon_.waitForStarted(5000)) return;
    // Waits up to 5 s per read until a whole line is buffered. If nothing arrives, the address
    // below is empty and connectToBus fails, which leaves settings_ null.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    // A named private connection, so DesktopSettings and setColorScheme both talk to this bus and
    // never to the user's session bus.
    QDBusConnection bus = QDBusConnection::connectToBus(address, kConnection);
    // Registering the virtual object routes messages for kPath to handleMessage. The service name
    // lets DesktopSettings address the portal by its well-known name.
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, this) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
      return;
    }
    // Built last, once the object and the name are in place, so the first Read it sends already
    // gets an answer.
    settings_ = std::make_unique<DesktopSettings>(bus);
  }

  // The settings go first, so nothing still uses the connection when it is disconnected; only then
  // is the daemon stopped, waiting up to 5 s.
  ~DesktopDouble() override {
    settings_.reset();
    QDBusConnection::disconnectFromBus(kConnection);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      daemon_.waitForFinished(5000);
    }
  }

  // The settings read from this desktop; none when its bus did not start.
  DesktopSettings* settings() const { return settings_.get(); }

  // Stores the scheme for later Read calls and broadcasts SettingChanged with namespace, key and
  // value wrapped in a variant. Listeners receive it asynchronously, which is why the tests poll
  // desktopScheme() with waitUntil after calling this.
  void setColorScheme(uint scheme) {
    scheme_ = scheme;
    QDBusMessage changed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    QDBusConnection(kConnection).send(changed);
  }

  // Advertises only Read, the one method handleMessage answers.
  QString introspect(const QString&) const override {
    return QStringLiteral("<interface name=\"org.freedesktop.portal.Settings\"><method name=\"Read\">"
                          "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                          "<arg type=\"v\" direction=\"out\"/></method></interface>");
  }

  // Handles only Settings.Read and returns false for every other interface or member. A Read of
  // any namespace or key other than appearance/color-scheme gets a NotFound error carrying the
  // key.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kInterface || message.member() != QLatin1String("Read")) return false;
    const QVariantList arguments = message.arguments();
    if (arguments.value(0).toString() == QLatin1String("org.freedesktop.appearance") &&
        arguments.value(1).toString() == QLatin1String("color-scheme")) {
      // The portal's Read wraps the value in a second variant.
      connection.send(message.createReply(
          QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_)))))));
    } else {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               arguments.value(1).toString()));
    }
    // True marks the Read as consumed, whether the reply was a value or an error.
    return true;
  }

 private:
  // The value Read returns: the constructor's scheme until setColorScheme replaces it.
  uint scheme_;
  // Declared before daemon_, so it exists when the constructor writes the config and is destroyed
  // last, after the daemon has stopped using its socket.
  QTemporaryDir directory_;
  QProcess daemon_;
  // Stays null unless every step of the constructor succeeded.
  std::unique_ptr<DesktopSettings> settings_;
};

// The average colour of a tray icon's ink (its opaque pixels) at the tray's size.
QColor inkOf(const TrayIcon& tray) {
  // Renders the icon at 22×22, the tray size these tests assume, and converts it to ARGB32 so
  // every pixel is read in one known format.
  const QImage image = tray.systemTrayIcon()->icon().pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Only pixels with alpha of at least 200 count, so soft edges and the transparent background
      // do not drag the average. For example, 60 opaque pixels of (20,20,20) average to
      // (20,20,20), however many faint edge pixels surround them.
      if (c.alpha() < 200) continue;
      r += c.red();
      g += c.green();
      b += c.blue();
      ++n;
    }
  }
  // An icon with no opaque pixel gives transparent black, whose lightness is 0; this avoids
  // dividing by zero, and a light-ink check then fails.
  if (n == 0) return QColor(Qt::transparent);
  // Each channel's mean is truncated: a red sum of 2510 over 100 pixels gives 25.
  return QColor(int(r / n), int(g / n), int(b / n));
}

class ApplicationTest : public WindowTest {
 protected:
  // The application is destroyed before WindowTest's own teardown, since it was built from that
  // fixture's dependencies().
  void TearDown() override {
    application.reset();
    WindowTest::TearDown();
  }

  // Builds the application over the fixture's dependencies, with its own title bar and optional
  // desktop settings, launches it and waits until the main window is exposed. Failures are
  // EXPECTs, so the test goes on and fails at its own checks.
  PelmoraApplication& launch(DesktopSettings* desktop = nullptr) {
    PelmoraApplication::Options options;
    options.model = dependencies();
    options.ownTitleBar = true;
    options.desktop = desktop;
    application = std::make_unique<PelmoraApplication>(std::move(options));
    EXPECT_TRUE(application->launch());
    MainWindow* w = application->mainWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    drainEvents();
    return *application;
  }

  // Pairs an agent through the application's model with a confirm grant for
  // `account` and asks for its code; returns once the request waits on screen.
  std::future<Reply> waitingApproval(const OTPAccount& account) {
    // Requires launch() first; every step below goes through the application's model, not the
    // fixture's.
    AppModel& m = application->model();
    testing::TestAgent agent;
    const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
    const auto paired = testing::parseResponse(testing::roundTrip(
        port, testing::requestText(port, "POST", "/v1/pair", testing::TestAgent::text(agent.pairing("Agent", now)))));
    // 202 means the pairing request was accepted and now awaits a decision.
    EXPECT_TRUE(paired && paired->status == 202);
    // The test scheduler is advanced before the model is asked for its pending pairing.
    scheduler.advance(1);
    EXPECT_EQ(m.pendingPairings().size(), 1u);
    if (!m.pendingPairings().empty()) m.decidePairing(m.pendingPairings()[0].id, true);
    // Approving may or may not ask the authenticator. Answering only when something waits keeps
    // both cases working.
    if (authenticator.waiting() > 0) authenticator.answer(true);
    drainEvents();
    // A confirm grant makes this agent's code requests for the account wait for a person's
    // decision, which is what puts the approval on screen.
    m.setGrant(vostrand::GrantMode::confirm, agent.id, account.id, std::nullopt);
    drainEvents();
    // The returned future resolves only once the approval is decided, so callers click allow or
    // deny before waiting on it.
    auto reply = requestCode(agent, account, sessionID(), "deploy");
    EXPECT_TRUE(waitUntil([&] { return m.activeApproval().has_value(); }));
    drainEvents();
    return reply;
  }

  // Null until launch(); reset in TearDown.
  std::unique_ptr<PelmoraApplication> application;
};

TEST_F(ApplicationTest, OneModelOneWindowAndATrayIcon) {
  PelmoraApplication& app = launch();
  MainWindow* w = app.mainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->objectName(), "pelmora-main");
  EXPECT_EQ(&w->rootView()->model(), &app.model());
  // The window's first appearance started the model.
  EXPECT_TRUE(app.model().apiRunning()) << "the window's first appearance started the model";
  // False is what lets the window close without the event loop ending; the close test checks the
  // same thing with the real loop.
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

  // The tray host may register after the application starts, so availability is polled.
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
      << "the test services run a tray host";
  TrayIcon* tray = app.trayIcon();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->systemTrayIcon()->isVisible());
  EXPECT_EQ(tray->symbolName(), "key.horizontal");
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora");
  // The geometry becomes valid only once the host has embedded the icon.
  EXPECT_TRUE(waitUntil([&] { return tray->systemTrayIcon()->geometry().isValid(); })) << "docked in the tray";

  // The panel opens from the icon and closes again.
  tray->togglePanel();
  ASSERT_NE(tray->panel(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tray->panel()));
  tray->togglePanel();
  // Hiding may take effect only after further events, so it is polled.
  EXPECT_TRUE(waitUntil([&] { return !tray->panel()->isVisible(); }));

  // With the window closed, the panel's "Open Pelmora" brings it back.
  w->close();
  drainEvents();
  // Closing hides the window; later tests check it is not destroyed.
  ASSERT_TRUE(w->isHidden());
  tray->togglePanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tray->panel()));
  AppPlainButton* open = nullptr;
  // The button is found by its accessible label, not by position; if several match, the last one
  // wins.
  for (auto* button : tray->panel()->findChildren<AppPlainButton*>()) {
    if (button->accessibleLabel() == "Open Pelmora") open = button;
  }
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  drainEvents();
  EXPECT_TRUE(w->isVisible());
  // One click both shows the window and closes the panel.
  EXPECT_FALSE(tray->panel()->isVisible());
}

TEST_F(ApplicationTest, TrayIconShowsAWaitingApproval) {
  const OTPAccount account = store("Bank", "me", true);
  PelmoraApplication& app = launch();
  model.reset();  // the application's own model is the one in use
  TrayIcon* tray = app.trayIcon();
  // Captured before the approval, so the shield image can be compared with it.
  const QImage keyIcon = tray->systemTrayIcon()->icon().pixmap(22, 22).toImage();

  auto reply = waitingApproval(account);
  EXPECT_EQ(tray->symbolName(), "exclamationmark.shield");
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora vraagt om toestemming");
  EXPECT_NE(tray->systemTrayIcon()->icon().pixmap(22, 22).toImage(), keyIcon);
  const QImage shieldIcon = tray->systemTrayIcon()->icon().pixmap(22, 22).toImage();
  // Both images go to the artifacts folder for a person to inspect.
  shieldIcon.save(QString::fromStdString((pelmora::testing::artifactsDir() / "tray-icon-approval.png").string()));
  keyIcon.save(QString::fromStdString((pelmora::testing::artifactsDir() / "tray-icon.png").string()));

  // The tooltip follows a language change at once. The test's language is restored afterwards so
  // later steps and tests see the same texts.
  Preferences::standard().setLanguage(QStringLiteral("de"));
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora bittet um Erlaubnis");
  Preferences::standard().setLanguage(QStringLiteral("nl"));

  ApprovalSheet* sheet = app.mainWindow()->rootView()->sheets()->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  // Allow completes the agent's request with 200, and the tray returns to the key with its plain
  // tooltip.
  QTest::mouseClick(sheet->allowButton(), Qt::LeftButton);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reply.get().status, 200);
  drainEvents();
  EXPECT_EQ(tray->symbolName(), "key.horizontal");
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora");
}

TEST_F(ApplicationTest, TrayIconIsDrawnForTheDesktopsSchemeWhateverTheAppearance) {
  const OTPAccount account = store("Bank", "me", true);
  // The private bus reports a light desktop.
  DesktopDouble desktop(DesktopDouble::kLight);
  ASSERT_NE(desktop.settings(), nullptr) << "the test's own bus with the settings portal";
  ASSERT_EQ(desktop.settings()->colorScheme(), ColorScheme::light);
  // The application's appearance is dark, opposite to the desktop, so any ink that matches the
  // desktop can only come from the desktop's scheme.
  Preferences::standard().setAppearance(QStringLiteral("dark"));
  PelmoraApplication& app = launch(desktop.settings());
  model.reset();
  TrayIcon* tray = app.trayIcon();
  // The application theme follows the appearance preference, not the desktop.
  ASSERT_EQ(Theme::shared().scheme(), ColorScheme::dark);

  // How each icon looks on a tray of either scheme, for a person to judge.
  QImage sheet(4 * 30, 2 * 30, QImage::Format_ARGB32);
  const auto drawn = [&](int column, int row) {
    QPainter painter(&sheet);
    // Near-white and near-black trays stand in for both desktop schemes in the same image.
    painter.fillRect(QRect(column * 30, row * 30, 30, 30), row == 0 ? QColor(236, 236, 236) : QColor(36, 36, 36));
    painter.drawPixmap(column * 30 + 4, row * 30 + 4, tray->systemTrayIcon()->icon().pixmap(22, 22));
  };

  // A light desktop under a dark application: dark ink, the key and then the shield.
  EXPECT_EQ(tray->desktopScheme(), ColorScheme::light);
  // On the 0–255 lightness scale, below 80 counts as dark ink and above 180 as light ink.
  EXPECT_LT(inkOf(*tray).lightness(), 80) << uitest::describe(inkOf(*tray));
  const QImage key = tray->systemTrayIcon()->icon().pixmap(22, 22).toImage();
  drawn(0, 0);
  drawn(0, 1);
  auto reply = waitingApproval(account);
  ASSERT_EQ(tray->symbolName(), "exclamationmark.shield");
  EXPECT_LT(inkOf(*tray).lightness(), 80) << uitest::describe(inkOf(*tray));
  EXPECT_NE(tray->systemTrayIcon()->icon().pixmap(22, 22).toImage(), key);
  drawn(1, 0);
  drawn(1, 1);

  // The desktop turns dark and the application light: light ink at once.
  Preferences::standard().setAppearance(QStringLiteral("light"));
  desktop.setColorScheme(DesktopDouble::kDark);
  // SettingChanged arrives asynchronously, so the desktop scheme is polled.
  ASSERT_TRUE(waitUntil([&] { return tray->desktopScheme() == ColorScheme::dark; }));
  EXPECT_EQ(Theme::shared().scheme(), ColorScheme::light);
  EXPECT_GT(inkOf(*tray).lightness(), 180) << uitest::describe(inkOf(*tray));
  const QImage shieldOnDark = tray->systemTrayIcon()->icon().pixmap(22, 22).toImage();
  drawn(2, 0);
  drawn(2, 1);
  ApprovalSheet* approval = app.mainWindow()->rootView()->sheets()->approvalSheet();
  ASSERT_NE(approval, nullptr);
  // Deny also ends the approval and returns the icon to the key, still in light ink.
  QTest::mouseClick(approval->denyButton(), Qt::LeftButton);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  drainEvents();
  ASSERT_EQ(tray->symbolName(), "key.horizontal");
  EXPECT_GT(inkOf(*tray).lightness(), 180) << uitest::describe(inkOf(*tray));
  // Same ink, different symbol: the key image must differ from the shield.
  EXPECT_NE(tray->systemTrayIcon()->icon().pixmap(22, 22).toImage(), shieldOnDark);
  drawn(3, 0);
  drawn(3, 1);
  save(sheet, "tray-icons-on-light-and-dark-trays.png");

  // With no preference from the portal, the desktop's palette decides.
  desktop.setColorScheme(DesktopDouble::kNoPreference);
  ASSERT_TRUE(waitUntil([&] { return !desktop.settings()->colorScheme().has_value(); }));
  // Saved and restored at the end, so later tests see the original palette.
  const QPalette before = QGuiApplication::palette();
  // With no portal preference, the tray's desktop scheme follows the application palette, checked
  // here for dark and then for light.
  QApplication::setPalette(Theme::palette(ColorScheme::dark));
  drainEvents();
  EXPECT_EQ(tray->desktopScheme(), ColorScheme::dark);
  EXPECT_GT(inkOf(*tray).lightness(), 180);
  QApplication::setPalette(Theme::palette(ColorScheme::light));
  drainEvents();
  EXPECT_EQ(tray->desktopScheme(), ColorScheme::light);
  EXPECT_LT(inkOf(*tray).lightness(), 80);
  QApplication::setPalette(before);
}

TEST_F(ApplicationTest, ClosingTheWindowLeavesTheApplicationRunning) {
  const OTPAccount account = store("Bank", "me", true);
  PelmoraApplication& app = launch();
  MainWindow* w = app.mainWindow();
  ASSERT_NE(w->windowButtons(), nullptr);

  // Run the real event loop: the close button hides the window, and the loop
  // must still be running afterwards (it would have returned at once otherwise).
  bool stillRunning = false;
  // Zero-delay timers run only inside exec(), so the click happens with the real loop running.
  QTimer::singleShot(0, w, [w] { QTest::mouseClick(w->windowButtons()->button(WindowButtons::close), Qt::LeftButton); });
  // Exit code 7 can come only from this timer, so it proves the loop survived the close; a loop
  // that ended on the close would return from exec() sooner.
  QTimer::singleShot(400, qApp, [&] {
    stillRunning = true;
    QCoreApplication::exit(7);
  });
  // A 20 s guard returns 1, so a stuck loop fails the test instead of hanging it.
  QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_TRUE(stillRunning);
  EXPECT_TRUE(w->isHidden());
  EXPECT_EQ(app.mainWindow(), w) << "closed, not destroyed";
  EXPECT_TRUE(app.model().apiRunning()) << "the agent API keeps serving";
  EXPECT_TRUE(app.trayIcon()->systemTrayIcon()->isVisible());

  // An agent's approval brings the closed window back, with the sheet.
  model.reset();
  AppModel& m = app.model();
  testing::TestAgent agent;
  const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
  // The pairing reply is not checked here; the pending-pairing count below is.
  testing::roundTrip(port, testing::requestText(port, "POST", "/v1/pair",
                                                testing::TestAgent::text(agent.pairing("Agent", now))));
  scheduler.advance(1);
  ASSERT_EQ(m.pendingPairings().size(), 1u);
  m.decidePairing(m.pendingPairings()[0].id, true);
  if (authenticator.waiting() > 0) authenticator.answer(true);
  drainEvents();
  m.setGrant(vostrand::GrantMode::confirm, agent.id, account.id, std::nullopt);
  drainEvents();
  const UUID session = sessionID();
  const auto body = testing::TestAgent::text(agent.request("otp", account.id, session, now, "x"));
  // The body and port are copied into the lambda so the worker thread touches no fixture member.
  // The request blocks until the approval is decided, hence std::async.
  const auto target = port;
  auto reply = std::async(std::launch::async, [body, target] {
    return testing::parseResponse(testing::roundTrip(target, testing::requestText(target, "POST", "/v1/otp", body)));
  });
  ASSERT_TRUE(waitUntil([&] { return m.activeApproval().has_value(); }));
  // The approval alone brings the hidden window back, with no call from the test.
  EXPECT_TRUE(waitUntil([&] { return w->isVisible(); })) << "revealed for the approval";
  ApprovalSheet* sheet = w->rootView()->sheets()->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
  QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // The tray's request to open the window shows it again after another close.
  w->close();
  drainEvents();
  ASSERT_TRUE(w->isHidden());
  // Emitting the signal directly does what the tray's request would do.
  emit app.trayIcon()->openWindowRequested();
  drainEvents();
  EXPECT_TRUE(w->isVisible());
}

TEST_F(ApplicationTest, StartingPelmoraAgainBringsBackTheRunningOnesWindow) {
  PelmoraApplication::Options options;
  options.model = dependencies();
  options.ownTitleBar = true;
  // Single-instance mode makes this instance receive later starts of the program.
  options.singleInstance = true;
  application = std::make_unique<PelmoraApplication>(std::move(options));
  ASSERT_TRUE(application->launch());
  MainWindow* w = application->mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  w->close();
  drainEvents();
  ASSERT_TRUE(w->isHidden());

  // The real program, started a second time in the same session: it hands over
  // to this one and ends at once, without a window or a server of its own.
  QProcess second;
  // The program's path comes from the build as a macro.
  second.setProgram(QStringLiteral(PELMORA_PROGRAM));
  // The second program's output appears in the test log.
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start();
  ASSERT_TRUE(second.waitForStarted(10000));
  // Waits up to 60 s. A still-running process is killed before the assertion fails, so the
  // QProcess is not left running.
  const bool ended = waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
  if (!ended) second.kill();
  ASSERT_TRUE(ended);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The handover shows the hidden window again.
  EXPECT_TRUE(waitUntil([&] { return w->isVisible(); }));
}

// The real program started with PostgreSQL's variables set, as a user's
// shell may have them: its main clears them before anything else runs, so
// that its cloud backup connects where the stored connection says instead of
// refusing every cloud action. It runs offscreen in a session of its own,
// whose keyring holds that connection; at start it connects and prepares the
// backup table.
TEST(PelmoraProgram, StartsWithoutThePostgresVariablesOfItsEnvironment) {
  const auto server = testing::PostgresTestServer::fromEnvironment();
  // Skipped when no PostgreSQL test server is configured.
  if (!server) GTEST_SKIP() << testing::PostgresTestServer::missingMessage;
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  const testing::PostgresTestDatabase database(*server, false);
  // Queries over a fresh connection on each call; to_regclass yields null for a missing table, so
  // the text is "true" only once pelmora.backups exists.
  const auto backupTable = [&] {
    PostgresClient client = database.connect();
    return testing::textRows(client, "SELECT (to_regclass('pelmora.backups') IS NOT NULL)::text").at(0).at(0) ==
           "true";
  };
  // The table must be absent at first, so its later presence proves the program connected and
  // prepared it.
  ASSERT_FALSE(backupTable());

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Removed so the child uses the bus and keyring that dbus-run-session and the script start, not
  // the test's own.
  environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
  // Each folder is owner-only, as the base directory rules require for XDG_RUNTIME_DIR, so the
  // child's bus and keyring accept it.
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString folder = home.filePath(QString::fromLatin1(variable));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QString::fromLatin1(variable), folder);
  }
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Each would take the connection elsewhere or make the session read-only.
  environment.insert(QStringLiteral("PGHOST"), QStringLiteral("/nonexistent"));
  environment.insert(QStringLiteral("PGHOSTADDR"), QStringLiteral("127.0.0.2"));
  environment.insert(QStringLiteral("PGOPTIONS"), QStringLiteral("-c default_transaction_read_only=on"));

  // The keyring first, with the connection stored; then the program, until
  // the test closes its input.
  const QString session = QStringLiteral(
      "eval \"$(printf %s pelmora | gnome-keyring-daemon --unlock --components=secrets --daemonize)\"\n"
      "\"$1\" write org.pelmora.Pelmora cloud-postgres-connection-v1 \"$2\" || exit 3\n"
      "\"$3\" </dev/null & program=$!\n"
      "read -r _\n"
      "kill \"$program\"; wait \"$program\"\n"
      "kill \"$GNOME_KEYRING_PID\"\n");
  // Passed hex-encoded as the value the probe stores.
  const std::string connection = database.plainConnectionString();
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::MergedChannels);
  // The "sh" after the script becomes $0, so the next three arguments are $1 to $3.
  program.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), session, QStringLiteral("sh"),
                 QStringLiteral(KEYCHAIN_PROBE),
                 QString::fromStdString(vostrand::hexString(vostrand::toBytes(connection))),
                 QStringLiteral(PELMORA_PROGRAM)});
  ASSERT_TRUE(program.waitForStarted(10000));
  // Polling stops early if the process ends. The final backupTable() call decides, so a process
  // that ended without creating the table counts as a failure.
  const bool prepared = waitUntil([&] { return backupTable() || program.state() == QProcess::NotRunning; },
                                  std::chrono::seconds(60)) &&
                        backupTable();
  // Closing the input ends the script's read, which then stops the program and the keyring.
  program.closeWriteChannel();
  // Waits up to 30 s; a process still alive is killed and briefly reaped.
  if (!program.waitForFinished(30000)) program.kill();
  program.waitForFinished(5000);
  // The merged output of the whole session is shown when the table never appeared.
  EXPECT_TRUE(prepared) << program.readAll().toStdString();
}

// Each case gives platform, whether a window manager runs and whether it supports moving and
// resizing. Only xcb with a manager that cannot move or resize an undecorated window expects
// native decorations.
TEST(WindowChromeChoice, DecoratesOnlyWhereTheManagerCannotMoveAnUndecoratedWindow) {
  using WindowChrome::Environment;
  const struct {
    Environment environment;
    bool native;
  } cases[] = {
      {{QStringLiteral("xcb"), false, false}, false},  // no manager: nothing would decorate it anyway
      {{QStringLiteral("xcb"), true, true}, false},
      {{QStringLiteral("xcb"), true, false}, true},
      {{QStringLiteral("wayland"), false, false}, false},
  };
  for (const auto& c : cases) {
    // On failure, the case's three fields are printed to identify it.
    EXPECT_EQ(WindowChrome::prefersNativeDecorations(c.environment), c.native)
        << c.environment.platform.toStdString() << c.environment.windowManager << c.environment.moveResizeSupported;
  }
}

}  // namespace
}  // namespace pelmora::windowtest
