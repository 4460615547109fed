// The application as a whole on the test display with its tray host: one model,
// the main window and the tray icon; the icon while an approval waits; closing
// the window leaves the application running.
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/PelmoraApplication.h"
#include "PelmoraApp/Shell/PlaceholderPages.h"
#include "PelmoraApp/Shell/WindowChrome.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using testing::waitUntil;

class ApplicationTest : public WindowTest {
 protected:
  void TearDown() override {
    application.reset();
    WindowTest::TearDown();
  }

  PelmoraApplication& launch() {
    PelmoraApplication::Options options;
    options.model = dependencies();
    options.ownTitleBar = true;
    application = std::make_unique<PelmoraApplication>(std::move(options));
    EXPECT_TRUE(application->launch());
    MainWindow* w = application->mainWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    drainEvents();
    return *application;
  }

  std::unique_ptr<PelmoraApplication> application;
};

TEST_F(ApplicationTest, OneModelOneWindowAndATrayIcon) {
  PelmoraApplication& app = launch();
  MainWindow* w = app.mainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->objectName(), "pelmora-main");
  EXPECT_EQ(&w->rootView()->model(), &app.model());
  EXPECT_TRUE(app.model().apiRunning()) << "the window's first appearance started the model";
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
      << "the test services run a tray host";
  TrayIcon* tray = app.trayIcon();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->systemTrayIcon()->isVisible());
  EXPECT_EQ(tray->symbolName(), "key.horizontal");
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora");
  EXPECT_TRUE(waitUntil([&] { return tray->systemTrayIcon()->geometry().isValid(); })) << "docked in the tray";

  // The panel opens from the icon and closes again.
  tray->togglePanel();
  ASSERT_NE(tray->panel(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tray->panel()));
  tray->togglePanel();
  EXPECT_TRUE(waitUntil([&] { return !tray->panel()->isVisible(); }));

  // With the window closed, the panel's "Open Pelmora" brings it back.
  w->close();
  drainEvents();
  ASSERT_TRUE(w->isHidden());
  tray->togglePanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tray->panel()));
  AppPlainButton* open = nullptr;
  for (auto* button : tray->panel()->findChildren<AppPlainButton*>()) {
    if (button->accessibleLabel() == "Open Pelmora") open = button;
  }
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  drainEvents();
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(tray->panel()->isVisible());
}

TEST_F(ApplicationTest, TrayIconShowsAWaitingApproval) {
  const OTPAccount account = store("Bank", "me", true);
  PelmoraApplication& app = launch();
  model.reset();  // the application's own model is the one in use
  TrayIcon* tray = app.trayIcon();
  const QImage keyIcon = tray->systemTrayIcon()->icon().pixmap(22, 22).toImage();

  // Pair through the application's model.
  AppModel& m = app.model();
  testing::TestAgent agent;
  const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
  ASSERT_EQ(testing::parseResponse(testing::roundTrip(port, testing::requestText(port, "POST", "/v1/pair",
                                                                                 testing::TestAgent::text(
                                                                                     agent.pairing("Agent", now)))))
                ->status,
            202);
  scheduler.advance(1);
  ASSERT_EQ(m.pendingPairings().size(), 1u);
  m.decidePairing(m.pendingPairings()[0].id, true);
  if (authenticator.waiting() > 0) authenticator.answer(true);
  drainEvents();
  m.setGrant(vostrand::GrantMode::confirm, agent.id, account.id, std::nullopt);
  drainEvents();

  const UUID session = sessionID();
  const auto body = testing::TestAgent::text(agent.request("otp", account.id, session, now, "deploy"));
  const auto target = port;
  auto reply = std::async(std::launch::async, [body, target] {
    return testing::parseResponse(testing::roundTrip(target, testing::requestText(target, "POST", "/v1/otp", body)));
  });
  ASSERT_TRUE(waitUntil([&] { return m.activeApproval().has_value(); }));
  drainEvents();
  EXPECT_EQ(tray->symbolName(), "exclamationmark.shield");
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora vraagt om toestemming");
  EXPECT_NE(tray->systemTrayIcon()->icon().pixmap(22, 22).toImage(), keyIcon);
  const QImage shieldIcon = tray->systemTrayIcon()->icon().pixmap(22, 22).toImage();
  shieldIcon.save(QString::fromStdString((pelmora::testing::artifactsDir() / "tray-icon-approval.png").string()));
  keyIcon.save(QString::fromStdString((pelmora::testing::artifactsDir() / "tray-icon.png").string()));

  Preferences::standard().setLanguage(QStringLiteral("de"));
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora bittet um Erlaubnis");
  Preferences::standard().setLanguage(QStringLiteral("nl"));

  ApprovalSheet* sheet = app.mainWindow()->rootView()->sheets()->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  QTest::mouseClick(sheet->allowButton(), Qt::LeftButton);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reply.get()->status, 200);
  drainEvents();
  EXPECT_EQ(tray->symbolName(), "key.horizontal");
  EXPECT_EQ(tray->systemTrayIcon()->toolTip(), "Pelmora");
}

TEST_F(ApplicationTest, ClosingTheWindowLeavesTheApplicationRunning) {
  const OTPAccount account = store("Bank", "me", true);
  PelmoraApplication& app = launch();
  MainWindow* w = app.mainWindow();
  ASSERT_NE(w->windowButtons(), nullptr);

  // Run the real event loop: the close button hides the window, and the loop
  // must still be running afterwards (it would have returned at once otherwise).
  bool stillRunning = false;
  QTimer::singleShot(0, w, [w] { QTest::mouseClick(w->windowButtons()->button(WindowButtons::close), Qt::LeftButton); });
  QTimer::singleShot(400, qApp, [&] {
    stillRunning = true;
    QCoreApplication::exit(7);
  });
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
  const auto target = port;
  auto reply = std::async(std::launch::async, [body, target] {
    return testing::parseResponse(testing::roundTrip(target, testing::requestText(target, "POST", "/v1/otp", body)));
  });
  ASSERT_TRUE(waitUntil([&] { return m.activeApproval().has_value(); }));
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
  emit app.trayIcon()->openWindowRequested();
  drainEvents();
  EXPECT_TRUE(w->isVisible());
}

TEST_F(ApplicationTest, StartingPelmoraAgainBringsBackTheRunningOnesWindow) {
  PelmoraApplication::Options options;
  options.model = dependencies();
  options.ownTitleBar = true;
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
  second.setProgram(QStringLiteral(PELMORA_PROGRAM));
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start();
  ASSERT_TRUE(second.waitForStarted(10000));
  const bool ended = waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
  if (!ended) second.kill();
  ASSERT_TRUE(ended);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(waitUntil([&] { return w->isVisible(); }));
}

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
    EXPECT_EQ(WindowChrome::prefersNativeDecorations(c.environment), c.native)
        << c.environment.platform.toStdString() << c.environment.windowManager << c.environment.moveResizeSupported;
  }
}

}  // namespace
}  // namespace pelmora::windowtest
