/*
 * Drives UpdatesPage inside a padded scroll area over the UpdateFeedTest fixture, checking its
 * buttons, automatic-check switch, progress indicator, status text and available-update section
 * while checks and downloads run. Screenshots go to the artifacts directory. To look at the page
 * while the manager is busy, a test installs a server reply whose `before` hook blocks on a
 * promise and releases it later. Reduced motion is switched on for each test and restored
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <future>

#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Updates/UpdateTestSupport.h"
#include "PelmoraApp/Updates/UpdatesPage.h"
#include "Support/TestPaths.h"

using namespace pelmora;
using namespace pelmora::testing;

namespace {

// The page in a frame like the settings page's: scrolling, padded 24 left and
// right, 16 at the top and 35 at the bottom.
class UpdatesPageTest : public UpdateFeedTest {
 protected:
  // The frame owns the content widget, which owns the page; after frame.reset(), page must not be
  // used until showPage() runs again.
  std::unique_ptr<QScrollArea> frame;
  // The page keeps a reference to *manager, so makeManager() must come before showPage().
  UpdatesPage* page = nullptr;
  // Counts calls of the back callback passed to the page.
  int backs = 0;
  // Holds the reduce-motion preference from before SetUp, so TearDown can put it back.
  bool motionBefore = false;

  void SetUp() override {
    UpdateFeedTest::SetUp();
    motionBefore = Motion::shared().reduceMotionPreference();
    Motion::shared().setReduceMotionPreference(true);
  }
  void TearDown() override {
    // The frame, and with it the page, goes before the base TearDown destroys the manager the page
    // refers to.
    frame.reset();
    Motion::shared().setReduceMotionPreference(motionBefore);
    UpdateFeedTest::TearDown();
  }

  void showPage(int width = 480) {
    frame = std::make_unique<QScrollArea>();
    frame->setFrameShape(QFrame::NoFrame);
    frame->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 16, 24, 35);
    page = new UpdatesPage(*manager, [this] { ++backs; }, content);
    layout->addWidget(page);
    // The stretch below the page takes up the spare height, so the page sits at the top.
    layout->addStretch();
    frame->setWidget(content);
    // Palette taken from the scheme Theme picks for the frame; the dark screenshot replaces it
    // further down.
    frame->setPalette(Theme::palette(Theme::schemeFor(frame.get())));
    frame->setAutoFillBackground(true);
    frame->resize(width, 560);
    frame->show();
    // Lets layout and painting settle before the test reads geometry or visibility.
    drainEvents();
  }

  void shot(const std::string& name) {
    drainEvents();
    // Drains events first so the grab shows the latest state, and saves it as
    // UpdatesPage-<name>.png.
    frame->grab().save(QString::fromStdString((artifactsDir() / ("UpdatesPage-" + name + ".png")).string()));
  }

  // Whether the widget is shown on the page now.
  static bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }

  // A left click at the widget's centre with no modifiers.
  void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
};

}  // namespace

TEST_F(UpdatesPageTest, ShowsTheInstalledBuildAndTheSwitch) {
  // A check recorded just now, so no automatic check is due when the manager is made and the
  // status stays hidden.
  preferences.setUpdateLastCheck(clock.now().secondsSince1970);
  makeManager();
  showPage();
  EXPECT_EQ(page->backButton()->title(), QStringLiteral("← Settings"));
  EXPECT_EQ(page->checkButton()->title(), L10n::tr("update.check"));
  EXPECT_TRUE(page->checkButton()->isEnabled());
  EXPECT_TRUE(page->automaticSwitch()->isOn());
  EXPECT_FALSE(shown(page->progressIndicator()));
  EXPECT_FALSE(shown(page->statusText()));
  EXPECT_FALSE(shown(page->availableSection()));
  shot("idle-light");

  click(page->backButton());
  EXPECT_EQ(backs, 1);

  click(page->automaticSwitch());
  EXPECT_FALSE(manager->automaticChecks());
  EXPECT_FALSE(preferences.updateAutomaticChecks());
  EXPECT_FALSE(page->automaticSwitch()->isOn());
  // On again after more than a day: a silent check starts at once.
  clock.advance(UpdateManager::checkInterval);
  // Published before the switch goes back on, so the silent check it starts finds build 6.
  publish(6, candidateArchive(6, &bundleKey));
  click(page->automaticSwitch());
  EXPECT_TRUE(preferences.updateAutomaticChecks());
  // Exactly one manifest request and an idle manager show that the check ran once and finished.
  ASSERT_TRUE(waitUntil([&] { return requestsFor(kManifestPath) == 1 && !manager->busy(); }));
  EXPECT_EQ(page->statusText()->text(), L10n::tr("update.available"));
  EXPECT_TRUE(shown(page->availableSection()));
}

TEST_F(UpdatesPageTest, ACheckShowsItsProgressAndThenTheNewerBuild) {
  const auto manifest = publish(6, candidateArchive(6, &bundleKey));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Replaces the manifest route publish() set, with the same body; the server holds it for up to
  // 10 seconds until release is set.
  HTTPSReply held = reply(200, manifest.toJSON().dump());
  held.before = [released] { released.wait_for(std::chrono::seconds(10)); };
  serve(kManifestPath, held);
  makeManager();
  showPage();

  click(page->checkButton());
  ASSERT_TRUE(manager->busy());
  EXPECT_FALSE(page->checkButton()->isEnabled());
  EXPECT_TRUE(shown(page->progressIndicator()));
  shot("checking-light");
  // A second press while busy; the request count below shows it started nothing.
  click(page->checkButton());
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(requestsFor(kManifestPath), 1u) << "the second press did nothing";
  EXPECT_FALSE(shown(page->progressIndicator()));
  EXPECT_TRUE(page->checkButton()->isEnabled());
  EXPECT_TRUE(shown(page->statusText()));
  EXPECT_EQ(page->statusText()->text(), L10n::tr("update.available"));
  ASSERT_TRUE(shown(page->availableSection()));
  // The manifest's version and build joined by a middle dot: "1.1" and 6.
  EXPECT_EQ(page->availableVersion()->text(), QStringLiteral("1.1 · 6"));
  EXPECT_TRUE(page->updateButton()->isEnabled());
  shot("available-light");
  // Both the scheme override and the palette change, so the page's own colours and the frame's
  // background turn dark together.
  Theme::setSchemeOverride(frame.get(), ColorScheme::dark);
  frame->setPalette(Theme::palette(ColorScheme::dark));
  shot("available-dark");

  // A later check that finds nothing newer removes the update again.
  serveManifest(signedManifest(5, manifest.sha256, manifest.archiveURL));
  click(page->checkButton());
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(page->statusText()->text(), L10n::tr("update.current"));
  EXPECT_FALSE(shown(page->availableSection()));
}

TEST_F(UpdatesPageTest, TheUpdateButtonWaitsWhileAnUpdateRuns) {
  const auto archive = candidateArchive(6, &bundleKey);
  const auto manifest = publish(6, archive);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The archive's bytes with extra text appended no longer match the manifest's SHA-256, and the
  // held reply keeps the download busy until release.
  HTTPSReply held = reply(200, readTextFile(archive) + "changed");
  held.before = [released] { released.wait_for(std::chrono::seconds(10)); };
  serve("/downloads/pelmora/Pelmora-6.zip", held);
  makeManager();
  // A finished check first, so the page opens with the update and its button already shown.
  check();
  showPage();

  click(page->updateButton());
  ASSERT_TRUE(manager->busy());
  EXPECT_FALSE(page->updateButton()->isEnabled());
  EXPECT_FALSE(page->checkButton()->isEnabled());
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  EXPECT_EQ(page->statusText()->text(), L10n::tr(QString::fromUtf8(vostrand::UpdateError::description(
                                            vostrand::UpdateError::checksumMismatch))));
  EXPECT_TRUE(page->updateButton()->isEnabled()) << "free to try again";
  // The failed download never reaches terminate.
  EXPECT_EQ(terminations, 0);
}

TEST_F(UpdatesPageTest, FeedAddressesAndLongStatusTexts) {
  // An empty feed address leaves the check button disabled.
  setInfoValue(installed, "PMUpdateFeedURL", "");
  makeManager();
  showPage();
  EXPECT_FALSE(page->checkButton()->isEnabled()) << "no feed address";

  frame.reset();
  // A plain-http address still enables the button, but pressing it reports update.feed.required at
  // once, without waiting on the manager.
  setInfoValue(installed, "PMUpdateFeedURL", "http://updates.example/manifest.json");
  makeManager();
  // Changed after makeManager() and before showPage(), so the page is built with German texts.
  preferences.setLanguage(QStringLiteral("de"));
  showPage(460);  // the narrowest main window
  EXPECT_EQ(page->backButton()->title(), QStringLiteral("← Einstellungen"));
  ASSERT_TRUE(page->checkButton()->isEnabled());
  click(page->checkButton());
  EXPECT_EQ(page->statusText()->text(), L10n::tr("update.feed.required"));

  // A failure whose text needs several lines wraps onto them.
  frame.reset();
  setInfoValue(installed, "PMUpdateFeedURL", server.url(kManifestPath));
  // Without the test CA the server's certificate is not accepted, and the check ends in
  // update.network.insecure, a text long enough to wrap at 460.
  environment.trustedCertificates.reset();
  makeManager();
  showPage(460);  // the narrowest main window
  click(page->checkButton());
  ASSERT_TRUE(waitUntil([&] { return !manager->busy(); }));
  drainEvents();
  EXPECT_EQ(page->statusText()->text(), L10n::tr("update.network.insecure"));
  const auto lines = page->statusText()->wrappedLines();
  EXPECT_GT(lines.size(), 1u);
  // Each wrapped line must end within the text's width; the 0.5 allows for fractional glyph
  // positions.
  for (const auto& line : lines) EXPECT_LE(line.rect.right(), page->statusText()->width() + 0.5);
  // At least 12 pixels per line, so two lines need a height of 24 or more.
  EXPECT_GE(page->statusText()->height(), int(lines.size()) * 12) << "every line has its room";
  shot("long-status-de");

  // The language changes while the page is shown.
  preferences.setLanguage(QStringLiteral("fr"));
  drainEvents();
  EXPECT_EQ(page->checkButton()->title(), L10n::tr("update.check"));
  EXPECT_EQ(page->backButton()->title(), QStringLiteral("← Réglages"));
}
