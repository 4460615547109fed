// The updates section inside a real settings page, over an update manager that
// talks to a loopback HTTPS feed: what it shows in each state of the manager,
// the switch, the buttons and the overview row that leads to it.
#include <gtest/gtest.h>

#include <QTest>

#include <future>

#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "PelmoraApp/Settings/SettingsOverview.h"
#include "PelmoraApp/Settings/SettingsPage.h"
#include "PelmoraApp/Settings/UpdatesSettings.h"
#include "PelmoraApp/Updates/UpdateTestSupport.h"
#include "Support/TestPaths.h"

using namespace pelmora;
using namespace pelmora::testing;

namespace {

using Section = SettingsPage::SettingsSection;

class UpdatesSettingsTest : public UpdateFeedTest {
 protected:
  ModelDoubles doubles;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<SettingsPage> page;
  // Motion::shared() is process-wide, so the preference found here is kept and put back in
  // TearDown; otherwise the reduced motion set for these tests would leak into later ones.
  bool motionBefore = false;

  void SetUp() override {
    UpdateFeedTest::SetUp();
    motionBefore = Motion::shared().reduceMotionPreference();
    Motion::shared().setReduceMotionPreference(true);
    // The model is built over the fixture's preferences, the same object the tests change, so a
    // language set with preferences.setLanguage reaches the page while it is shown.
    model = std::make_unique<AppModel>(doubles.modelDependencies(&preferences));
  }
  void TearDown() override {
    // The page goes first because it was built over *model and the manager; the base TearDown runs
    // only after both are gone.
    page.reset();
    model.reset();
    Motion::shared().setReduceMotionPreference(motionBefore);
    UpdateFeedTest::TearDown();
  }

  // The settings page over the test's manager, on its overview, as wide as
  // the main window (460 is its narrowest).
  SettingsPage& showSettings(int width = 480) {
    // The old page is destroyed before the new one is built, so two pages over the same manager
    // never exist at once. Tests that call makeManager again also reset the page first.
    page.reset();
    // The callbacks and login item are empty because only the updates section is under test. Each
    // test calls makeManager before this, so the page gets that test's manager.
    page = std::make_unique<SettingsPage>(*model, [] {}, [] {}, nullptr, LoginItem(QString(), QString()),
                                          manager.get());
    page->setAutoFillBackground(true);
    page->setPalette(Theme::palette(Theme::schemeFor(page.get())));
    page->resize(width, 620);
    page->show();
    drainEvents();
    return *page;
  }

  SettingsMenuRow* updatesRow() const {
    // This is null unless the page shows its overview. The click helper then fails its ASSERT_NE
    // instead of clicking nothing.
    auto* overview = qobject_cast<SettingsOverview*>(page->sectionPage());
    return overview ? overview->row(QStringLiteral("Updates")) : nullptr;
  }

  // Opens the section from the overview's row, as a person does.
  UpdatesSettings& openSection(int width = 480) {
    showSettings(width);
    click(updatesRow());
    auto* section = qobject_cast<UpdatesSettings*>(page->sectionPage());
    EXPECT_NE(section, nullptr);
    return *section;
  }

  void shot(const std::string& name) {
    drainEvents();
    // For example, shot("idle-light") writes UpdatesSettings-idle-light.png. drainEvents runs
    // first so pending layout and text changes are in the picture.
    page->grab().save(QString::fromStdString((artifactsDir() / ("UpdatesSettings-" + name + ".png")).string()));
  }

  // Whether the widget is shown on the page now.
  static bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }

  // This hides uitest::click inside the fixture. A failed ASSERT here ends only this helper, not
  // the test. Draining events after the click lets the slots run before the next expectation.
  static void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    drainEvents();
  }
};

}  // namespace

TEST_F(UpdatesSettingsTest, ShowsTheInstalledBuildAndTheSwitch) {
  // A check recorded just now keeps makeManager from starting an automatic one, so the section
  // opens idle with no status or available section.
  preferences.setUpdateLastCheck(clock.now().secondsSince1970);
  makeManager();
  UpdatesSettings& section = openSection();
  EXPECT_EQ(page->section(), Section::updates);
  EXPECT_EQ(section.backButton()->title(), QStringLiteral("← Settings"));
  EXPECT_EQ(section.titleText()->text(), QStringLiteral("Updates."));
  EXPECT_EQ(section.installedVersion()->text(), QStringLiteral("1.0 · 5"));
  EXPECT_EQ(section.checkButton()->title(), L10n::tr("update.check"));
  EXPECT_TRUE(section.checkButton()->isEnabled());
  EXPECT_TRUE(section.automaticSwitch()->isOn());
  EXPECT_FALSE(shown(section.progressIndicator()));
  EXPECT_FALSE(shown(section.statusText()));
  EXPECT_FALSE(shown(section.availableSection()));
  shot("idle-light");

  click(section.automaticSwitch());
  EXPECT_FALSE(manager->automaticChecks());
  EXPECT_FALSE(preferences.updateAutomaticChecks());
  EXPECT_FALSE(section.automaticSwitch()->isOn());
  // On again after more than a day: a silent check starts at once.
  clock.advance(UpdateManager::checkInterval);
  publish(6, candidateArchive(6, &bundleKey));
  click(section.automaticSwitch());
  EXPECT_TRUE(preferences.updateAutomaticChecks());
  // Exactly one manifest request is expected; a second would mean the switch started more than one
  // check.
  ASSERT_TRUE(waitUntil([&] { return requestsFor(kManifestPath) == 1 && !manager->busy(); }));
  EXPECT_EQ(section.statusText()->text(), L10n::tr("update.available"));
  EXPECT_TRUE(shown(section.availableSection()));

  // Back on the overview the row names the update; the section, opened
  // again, shows the manager's state unchanged.
  click(section.backButton());
  EXPECT_EQ(page->section(), Section::overview);
  EXPECT_EQ(updatesRow()->detailText(), L10n::tr("update.available"));
  click(updatesRow());
  auto* again = qobject_cast<UpdatesSettings*>(page->sectionPage());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->statusText()->text(), L10n::tr("update.available"));
  EXPECT_TRUE(shown(again->availableSection()));
}

TEST_F(UpdatesSettingsTest, ACheckShowsItsProgressAndThenTheNewerBuild) {
  const auto manifest = publish(6, candidateArchive(6, &bundleKey));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HTTPSReply held = reply(200, manifest.toJSON().dump());
  held.before = [released] { released.wait_for(std::chrono::seconds(10)); };
  serve(kManifestPath, held);
  makeManager();
  showSettings();
  EXPECT_EQ(updatesRow()->detailText(), QStringLiteral("1.0 · 5"));
  click(updatesRow());
  auto& section = *qobject_cast<UpdatesSettings*>(page->sectionPage());

  click(section.checkButton());
  ASSERT_TRUE(manager->busy());
  EXPECT_FALSE(section.checkButton()->isEnabled());
  EXPECT_TRUE(shown(section.progressIndicator()));
  shot("checking-light");
  click(section.checkButton());
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(requestsFor(kManifestPath), 1u) << "the second press did nothing";
  EXPECT_FALSE(shown(section.progressIndicator()));
  EXPECT_TRUE(section.checkButton()->isEnabled());
  EXPECT_TRUE(shown(section.statusText()));
  EXPECT_EQ(section.statusText()->text(), L10n::tr("update.available"));
  ASSERT_TRUE(shown(section.availableSection()));
  EXPECT_EQ(section.availableVersion()->text(), QStringLiteral("1.1 · 6"));
  EXPECT_TRUE(section.updateButton()->isEnabled());
  shot("available-light");
  // Every text, the wrapped hint too, has the height its lines need.
  for (QWidget* widget : section.findChildren<QWidget*>()) {
    const auto* text = dynamic_cast<const LiveText*>(widget);
    if (text && shown(text)) {
      // Each shown LiveText must be at least as tall as heightForWidth says its wrapped lines need
      // at its current width.
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
    }
  }
  Theme::setSchemeOverride(page.get(), ColorScheme::dark);
  shot("available-dark");
  Theme::setSchemeOverride(page.get(), std::nullopt);
  page->setPalette(Theme::palette(Theme::schemeFor(page.get())));

  // In Dutch, with a check made in Dutch: a status keeps the language it was
  // made in until the next operation.
  preferences.setLanguage(QStringLiteral("nl"));
  drainEvents();
  EXPECT_EQ(section.backButton()->title(), QStringLiteral("← Instellingen"));
  // The label is compared with L10n::tr, which follows the current language; the back button above
  // is checked against its literal Dutch title.
  EXPECT_EQ(section.automaticSwitch()->label(), L10n::tr("update.automatic"));
  click(section.checkButton());
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(section.statusText()->text(), L10n::tr("update.available"));
  shot("available-nl");
  preferences.setLanguage(QStringLiteral("en"));

  // A later check that finds nothing newer removes the update again.
  serveManifest(signedManifest(5, manifest.sha256, manifest.archiveURL));
  click(section.checkButton());
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(section.statusText()->text(), L10n::tr("update.current"));
  EXPECT_FALSE(shown(section.availableSection()));
}

TEST_F(UpdatesSettingsTest, TheUpdateButtonWaitsWhileAnUpdateRuns) {
  const auto archive = candidateArchive(6, &bundleKey);
  const auto manifest = publish(6, archive);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HTTPSReply held = reply(200, readTextFile(archive) + "changed");
  held.before = [released] { released.wait_for(std::chrono::seconds(10)); };
  serve("/downloads/pelmora/Pelmora-6.zip", held);
  makeManager();
  // Checking before the page exists means the section opens with the update button already
  // available.
  check();
  UpdatesSettings& section = openSection();

  click(section.updateButton());
  ASSERT_TRUE(manager->busy());
  EXPECT_FALSE(section.updateButton()->isEnabled());
  EXPECT_FALSE(section.checkButton()->isEnabled());
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(section.statusText()->text(), L10n::tr(QString::fromUtf8(vostrand::UpdateError::description(
                                              vostrand::UpdateError::checksumMismatch))));
  EXPECT_TRUE(section.updateButton()->isEnabled()) << "free to try again";
  // A failed update must not end the application.
  EXPECT_EQ(terminations, 0);
}

TEST_F(UpdatesSettingsTest, FeedAddressesAndLongStatusTexts) {
  // With an empty feed address the check button is disabled.
  setInfoValue(installed, "PMUpdateFeedURL", "");
  makeManager();
  EXPECT_FALSE(openSection().checkButton()->isEnabled()) << "no feed address";

  page.reset();
  setInfoValue(installed, "PMUpdateFeedURL", "http://updates.example/manifest.json");
  makeManager();
  preferences.setLanguage(QStringLiteral("de"));
  UpdatesSettings* section = &openSection(460);
  EXPECT_EQ(section->backButton()->title(), QStringLiteral("← Einstellungen"));
  ASSERT_TRUE(section->checkButton()->isEnabled());
  click(section->checkButton());
  EXPECT_EQ(section->statusText()->text(), L10n::tr("update.feed.required"));

  // A failure whose text needs several lines wraps onto them.
  setInfoValue(installed, "PMUpdateFeedURL", server.url(kManifestPath));
  // Without the trusted certificates, the loopback HTTPS feed fails, which yields
  // update.network.insecure. At width 460 in German that text takes several lines.
  environment.trustedCertificates.reset();
  page.reset();
  makeManager();
  section = &openSection(460);
  click(section->checkButton());
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  drainEvents();
  EXPECT_EQ(section->statusText()->text(), L10n::tr("update.network.insecure"));
  const auto lines = section->statusText()->wrappedLines();
  EXPECT_GT(lines.size(), 1u);
  // The 0.5 allows for fractional line rectangles.
  for (const auto& line : lines) EXPECT_LE(line.rect.right(), section->statusText()->width() + 0.5);
  // Twelve pixels per line is a lower bound for the status text's height, so that no wrapped line
  // is clipped.
  EXPECT_GE(section->statusText()->height(), int(lines.size()) * 12) << "every line has its room";
  shot("long-status-de");

  // The language changes while the page is shown.
  preferences.setLanguage(QStringLiteral("fr"));
  drainEvents();
  EXPECT_EQ(section->checkButton()->title(), L10n::tr("update.check"));
  EXPECT_EQ(section->backButton()->title(), QStringLiteral("← Réglages"));
}
