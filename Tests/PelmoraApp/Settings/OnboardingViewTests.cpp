// The first-run introduction in the main window: its three steps, their
// buttons and Return, the automatic step once an account arrives, and that it
// ends for good.
#include "PelmoraApp/Settings/OnboardingView.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"
#include "PelmoraApp/Shell/TopBar.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using Step = OnboardingView::Step;

// Each test starts with the introduction not yet completed in the shared preferences, so the
// window built afterwards shows it. When the base setup skipped the test, nothing more is
// prepared.
class OnboardingTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    Preferences::standard().setOnboardingCompleted(false);
  }

  // Builds the window only on first use, after SetUp has cleared the completed flag, so the root
  // decides with that flag in place. A missing page is recorded as a failure without stopping the
  // test.
  OnboardingView& onboarding() {
    if (!window) showWindow();
    auto* view = qobject_cast<OnboardingView*>(root().onboardingPage());
    EXPECT_NE(view, nullptr);
    return *view;
  }

  // What the step shows: eyebrow, heading, detail, and the buttons shown.
  static QStringList shown(OnboardingView& view) {
    QStringList parts{view.eyebrowText()->text(), view.headingText()->text(), view.detailText()->text()};
    if (view.skipButton()->isVisible()) parts << "skip:" + view.skipButton()->title();
    if (view.secondaryButton()->isVisible()) parts << "secondary:" + view.secondaryButton()->title();
    if (view.laterButton()->isVisible()) parts << "later:" + view.laterButton()->title();
    // The primary button is always listed and the others only when visible, so a wrong set of
    // buttons shows up as a difference between the lists.
    parts << "primary:" + view.primaryTitle();
    return parts;
  }
};

TEST_F(OnboardingTest, WelcomeThenReturnMovesOnAndSkippingEndsItForGood) {
  OnboardingView& view = onboarding();
  EXPECT_TRUE(root().showingOnboarding());
  EXPECT_FALSE(root().topBar()->isVisible());
  EXPECT_EQ(view.step(), Step::welcome);
  // The expected texts are the Dutch ones these tests show. On the first step only Skip and the
  // primary button are visible.
  EXPECT_EQ(shown(view), QStringList({"01 / 03  ·  WELKOM", "Altijd je code bij de hand.",
                                      "Je 2FA-sleutels blijven op deze computer. Kopieer een code met één klik.",
                                      "skip:Overslaan", "primary:Ga verder ↗"}));
  EXPECT_EQ(view.progressBar()->accessibleName(), "Stap 1 van 3");
  LiveText* detail = view.detailText();
  // The label's height must cover the height its text wraps to at its present width. If it were
  // lower, the last line of the detail would be clipped.
  EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "every line of the detail shows";
  const QImage welcome = screenshot(window.get());
  save(welcome, "onboarding-welcome-light.png");
  // The first capsule is in the accent, the others not.
  const QRect bar(view.progressBar()->mapTo(window.get(), QPoint(0, 0)), view.progressBar()->size());
  // The bar is split into three equal capsules. Each probe keeps clear of the capsule edges. With
  // a 300-pixel bar, third is 100: the first probe spans x 4 to 95, the second 108 to 191. The
  // closest colour in the first must be within 12 of the light accent, and nothing in the second
  // may come within 60.
  const int third = bar.width() / 3;
  EXPECT_LE(uitest::closestIn(welcome, QRect(bar.left() + 4, bar.top(), third - 8, bar.height()),
                              Theme::accent(ColorScheme::light)),
            12);
  EXPECT_GT(uitest::closestIn(welcome, QRect(bar.left() + third + 8, bar.top(), third - 16, bar.height()),
                              Theme::accent(ColorScheme::light)),
            60);

  // Return is delivered to the window's focus, so the window is activated first. Otherwise the key
  // press could land elsewhere and the step would not change.
  ASSERT_TRUE(windowtest::activate(*window));
  QTest::keyClick(window->windowHandle(), Qt::Key_Return);
  drainEvents();
  EXPECT_EQ(view.step(), Step::addAccount);
  EXPECT_EQ(view.progressBar()->accessibleName(), "Stap 2 van 3");
  EXPECT_EQ(shown(view),
            QStringList({"02 / 03  ·  EERSTE SLEUTEL", "Voeg je eerste sleutel toe.",
                         "Scan een QR-code, kies een afbeelding of plak de link uit de beveiligingsinstellingen van je "
                         "dienst.",
                         "secondary:Terug", "later:Later", "primary:Sleutel toevoegen ↗"}));
  // Terug goes back one step without ending the introduction.
  click(view.secondaryButton());
  EXPECT_EQ(view.step(), Step::welcome);

  // Skipping from the first step ends the introduction, stores it as completed and brings the top
  // bar back.
  click(view.skipButton());
  EXPECT_FALSE(root().showingOnboarding());
  EXPECT_TRUE(Preferences::standard().onboardingCompleted());
  EXPECT_TRUE(root().topBar()->isVisible());

  // The next start without accounts does not show it again.
  window.reset();
  // The window is destroyed and built anew. With the completed flag stored, the root makes no
  // introduction page at all.
  showWindow();
  EXPECT_FALSE(root().showingOnboarding());
  EXPECT_EQ(root().onboardingPage(), nullptr);
}

TEST_F(OnboardingTest, AnAccountAddedOnTheSecondStepMovesToTheLastStep) {
  OnboardingView& view = onboarding();
  click(view.primaryButton());
  ASSERT_EQ(view.step(), Step::addAccount);
  // On the second step the primary button opens the window's editor with no account set. The
  // introduction stays on the second step below it.
  click(view.primaryButton());
  ASSERT_TRUE(root().editor()) << "the window's editor for a new account";
  EXPECT_FALSE(root().editor()->account);
  EXPECT_EQ(view.step(), Step::addAccount) << "the introduction stays underneath";

  // The editor is closed and an account is saved straight through the model. Once events are
  // delivered, the introduction notices the account and moves to the last step with the wording
  // for a key already added.
  root().setEditor(std::nullopt);
  model->save(makeAccount("Bank", "me"), false);
  drainEvents();
  EXPECT_EQ(view.step(), Step::ready);
  EXPECT_EQ(view.progressBar()->accessibleName(), "Stap 3 van 3");
  EXPECT_EQ(shown(view), QStringList({"03 / 03  ·  KLAAR", "Je bent klaar.",
                                      "Klik op een code om hem te kopiëren. Agenttoegang blijft uit totdat je die zelf "
                                      "inschakelt.",
                                      "primary:Bekijk codes ↗"}));
  // Bekijk codes ends the introduction, stores it as completed and selects the codes section.
  click(view.primaryButton());
  EXPECT_FALSE(root().showingOnboarding());
  EXPECT_TRUE(Preferences::standard().onboardingCompleted());
  EXPECT_EQ(root().selection(), Section::codes);
}

TEST_F(OnboardingTest, LaterLeadsToTheLastStepWithAWayToAddAKey) {
  OnboardingView& view = onboarding();
  click(view.primaryButton());
  // Later passes over adding a key. The last step then has its own heading and a secondary button
  // that still leads to adding one.
  click(view.laterButton());
  ASSERT_EQ(view.step(), Step::ready);
  EXPECT_EQ(shown(view), QStringList({"03 / 03  ·  KLAAR", "Klaar om te beginnen.",
                                      "Via het plusje kun je op elk moment een 2FA-sleutel toevoegen.",
                                      "secondary:Sleutel toevoegen", "primary:Bekijk codes ↗"}));
  for (const char* appearance : {"light", "dark"}) {
    Preferences::standard().setAppearance(appearance);
    drainEvents();
    save(screenshot(window.get()), std::string("onboarding-ready-") + appearance + ".png");
  }

  // The account now arrives while the view is already on the last step. The step stays, but the
  // texts switch to the wording for an added key and the add button hides.
  click(view.secondaryButton());
  ASSERT_TRUE(root().editor());
  root().setEditor(std::nullopt);
  model->save(makeAccount("Bank", "me"), false);
  drainEvents();
  EXPECT_EQ(view.step(), Step::ready) << "the step stays";
  EXPECT_EQ(view.headingText()->text(), "Je bent klaar.");
  EXPECT_FALSE(view.secondaryButton()->isVisible());

  // Other languages take over at once.
  Preferences::standard().setLanguage("es");
  drainEvents();
  EXPECT_EQ(view.headingText()->text(), "Todo listo.");
  EXPECT_EQ(view.primaryTitle(), "Ver códigos ↗");
  EXPECT_EQ(view.progressBar()->accessibleName(), "Paso 3 de 3");
}

}  // namespace
}  // namespace pelmora::windowtest
