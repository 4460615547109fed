#pragma once

// A model over a real vault (in-memory keychain) with the test's clock,
// timers, clipboard and desktop doubles, for the code list and the tray panel;
// helpers for time, screenshots and pixels.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/TestPaths.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {

inline constexpr char kSecret[] = "JBSWY3DPEHPK3PXP";

inline bool onTestDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

#define PELMORA_REQUIRE_DISPLAY()                                                                     \
  do {                                                                                                \
    if (!::pelmora::testing::onTestDisplay())                                                         \
      GTEST_SKIP() << "needs the test display: run under scripts/with-test-services.sh "              \
                      "(PELMORA_TEST_DISPLAY is not set)";                                            \
  } while (0)

inline vostrand::OTPAccount makeAccount(const std::string& issuer, const std::string& name, int digits = 6,
                                        int period = 30, bool agentAccess = false,
                                        const std::string& secret = kSecret) {
  return vostrand::OTPAccount(vostrand::UUID::random(), issuer, name, secret, vostrand::OTPAlgorithm::sha1, digits,
                              period, agentAccess);
}

// The first whole period start at or after `from` whose code (for `account`)
// begins with 0.
inline double timeWithLeadingZero(const vostrand::OTPAccount& account, double from) {
  double t = std::floor(from / double(account.period)) * double(account.period);
  for (int i = 0; i < 100000; ++i, t += double(account.period)) {
    if (vostrand::TOTP::code(account, vostrand::Date{t}).front() == '0') return t;
  }
  ADD_FAILURE() << "no code with a leading zero found";
  return from;
}

using uitest::MotionOff;

// Saves what the widget shows under test-artifacts/ for a person to look at.
inline void saveShot(QWidget* widget, const std::string& name) {
  const QImage image = widget->grab().toImage();
  EXPECT_TRUE(image.save(QString::fromStdString((artifactsDir() / (name + ".png")).string())));
}

class CodesFixture : public ::testing::Test, protected ModelDoubles {
 protected:
  void SetUp() override {
    PELMORA_REQUIRE_DISPLAY();
    preferences->setLanguage("nl");
    preferences->setCodeSortMode("manual");
  }

  // The model with its clock running (and its local API on a free port).
  AppModel& startedModel() {
    model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
    model->start();
    drainEvents();
    return *model;
  }

  vostrand::OTPAccount store(const std::string& issuer, const std::string& name, int digits = 6, int period = 30,
                             bool agentAccess = false, const std::string& secret = kSecret) {
    auto account = makeAccount(issuer, name, digits, period, agentAccess, secret);
    vault.add(account);
    return account;
  }

  // Stores `count` accounts named "Dienst 00" …
  std::vector<vostrand::OTPAccount> storeMany(int count) {
    std::vector<vostrand::OTPAccount> out;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Dienst %02d", i);
      out.push_back(store(name, "me"));
    }
    return out;
  }

  // Lets the model's clock tick until `account` has `remaining` seconds left.
  void tickUntilRemaining(const vostrand::OTPAccount& account, std::int64_t remaining) {
    for (int i = 0; i < 400; ++i) {
      scheduler.advance(1);
      if (vostrand::TOTP::secondsRemaining(account, model->now()) == remaining) return;
    }
    ADD_FAILURE() << "the clock never reached " << remaining << " seconds left";
  }

  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
};

// A window in the light scheme with the surface as its background.
inline std::unique_ptr<QWidget> lightWindow(int width, int height) {
  auto window = std::make_unique<QWidget>();
  Theme::setSchemeOverride(window.get(), ColorScheme::light);
  window->setAutoFillBackground(true);
  window->resize(width, height);
  return window;
}

}  // namespace pelmora::testing
