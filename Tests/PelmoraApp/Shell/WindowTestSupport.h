#pragma once

// The main window on the test services' X display (Xvfb with a tray host),
// over a real model: a vault in an in-memory keychain, a real broker and local
// API on a free port, a clock and timers that move only when the test moves
// them, motion off. Agents reach the model over real loopback sockets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <future>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Controls/WindowActivation.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Shell/MainWindow.h"
#include "PelmoraApp/Shell/WidgetMainWindowPresenter.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::windowtest {

using vostrand::OTPAccount;
using vostrand::UUID;

inline constexpr char kSecret[] = "JBSWY3DPEHPK3PXP";

inline OTPAccount makeAccount(const std::string& issuer, const std::string& name, bool agentAccess = false) {
  return OTPAccount(UUID::random(), issuer, name, kSecret, vostrand::OTPAlgorithm::sha1, 6, 30, agentAccess);
}

// The test program's application on the test display, or none (offscreen) when
// the services are not running; tests skip then.
inline bool onTestDisplay() {
  static const bool onDisplay = [] {
    const QByteArray display = qgetenv("PELMORA_TEST_DISPLAY");
    if (!display.isEmpty()) {
      qputenv("DISPLAY", display);
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
    uitest::application();
    return QGuiApplication::platformName() == QLatin1String("xcb");
  }();
  return onDisplay;
}

using Reply = testing::AgentReply;

using uitest::activate;
using uitest::click;

class WindowTest : public ::testing::Test, protected testing::ModelDoubles {
 protected:
  void SetUp() override {
    if (!onTestDisplay()) GTEST_SKIP() << "needs the test display: run under scripts/with-test-services.sh";
    motionOff.emplace();
    Preferences& preferences = Preferences::standard();
    preferences.setLanguage(QStringLiteral("nl"));
    preferences.setAppearance(QStringLiteral("light"));
    preferences.removeObject(PreferenceKey::codeSortMode);
    preferences.setOnboardingCompleted(true);
    preferences.removeObject(PreferenceKey::accountOrder);
  }

  void TearDown() override {
    window.reset();
    model.reset();
    testing::drainEvents();
  }

  AppModel::Dependencies dependencies() {
    AppModel::Dependencies d = modelDependencies(&Preferences::standard());
    d.windowPresenter = &windowPresenter;  // the shell's presenter brings up the real window
    d.approvalTimeout = approvalTimeout;
    return d;
  }

  AppModel& makeModel() {
    model = std::make_unique<AppModel>(dependencies());
    return *model;
  }

  // The main window, shown on the display with its own title bar, its launch done.
  MainWindow& showWindow() {
    if (!model) makeModel();
    window = std::make_unique<MainWindow>(*model, RootView::defaultPages(), true);
    window->move(40, 40);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing::drainEvents();
    return *window;
  }

  RootView& root() { return *window->rootView(); }

  OTPAccount store(const std::string& issuer, const std::string& name, bool agentAccess = false) {
    OTPAccount account = makeAccount(issuer, name, agentAccess);
    vault.add(account);
    return account;
  }

  // Pairs an agent through the API and the model and gives it a confirm grant
  // for `account`; the model must have started.
  testing::TestAgent pair(const std::string& name, const OTPAccount& account) {
    testing::TestAgent agent;
    const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
    const auto answer = testing::parseResponse(testing::roundTrip(
        port, testing::requestText(port, "POST", "/v1/pair", testing::TestAgent::text(agent.pairing(name, now)))));
    EXPECT_TRUE(answer && answer->status == 202);
    scheduler.advance(1);  // the tick shows the pending pairing
    for (const auto& pending : model->pendingPairings()) {
      if (pending.request.agentID != agent.id) continue;
      model->decidePairing(pending.id, true);
      if (authenticator.waiting() > 0) {
        authenticator.answer(true);
        testing::drainEvents();
      }
    }
    model->setGrant(vostrand::GrantMode::confirm, agent.id, account.id, std::nullopt);
    testing::drainEvents();
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    return agent;
  }

  UUID sessionID() {
    const auto answer =
        testing::parseResponse(testing::roundTrip(port, testing::requestText(port, "GET", "/v1/challenge")));
    return *UUID::parse(nlohmann::json::parse(answer->body).at("session_id").get<std::string>());
  }

  // A code request on its own thread, waiting there for the user's answer.
  std::future<Reply> requestCode(const testing::TestAgent& agent, const OTPAccount& account, const UUID& session,
                                 const std::string& purpose) {
    const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
    return testing::requestCodeOnItsOwnThread(
        port, testing::TestAgent::text(agent.request("otp", account.id, session, now, purpose)));
  }

  // Waits until the model shows a request of that agent.
  bool waitForApproval(const std::string& agentName) {
    return testing::waitUntil([&] { return model->activeApproval() && model->activeApproval()->agentName == agentName; });
  }

  static bool finished(std::future<Reply>& reply) {
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // The window as it is drawn, with the sheets shown over it in their places
  // (drawn by the window itself, so that other windows on the display never
  // come into the picture).
  static QImage screenshot(QWidget* widget) {
    testing::drainEvents();
    QWidget* w = widget->window();
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    for (QObject* child : w->children()) {
      auto* sheet = qobject_cast<QWidget*>(child);
      if (!sheet || !sheet->isWindow() || !sheet->isVisible()) continue;
      painter.drawPixmap(sheet->geometry().topLeft() - w->geometry().topLeft(), sheet->grab());
    }
    return image;
  }

  static void save(const QImage& image, const std::string& name) {
    EXPECT_TRUE(image.save(QString::fromStdString((pelmora::testing::artifactsDir() / name).string())));
  }

  std::optional<uitest::MotionOff> motionOff;
  WidgetMainWindowPresenter windowPresenter;
  std::chrono::milliseconds approvalTimeout = std::chrono::seconds(20);
  std::unique_ptr<AppModel> model;
  std::unique_ptr<MainWindow> window;
};

}  // namespace pelmora::windowtest
