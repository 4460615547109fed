// The settings page in the main window as a person uses it: the overview and
// what its rows hold, moving between the sections and coming back afresh,
// launch at login, the feedback address, and the security, appearance and
// language choices taking effect at once.
#include <QCursor>
#include <QDesktopServices>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QUrlQuery>

#include <fstream>
#include <set>

#include "PelmoraApp/CloudBackup/CloudBackupPage.h"
#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Settings/DisplaySettings.h"
#include "PelmoraApp/Settings/FeedbackAddress.h"
#include "PelmoraApp/Settings/LabelSheets.h"
#include "PelmoraApp/Settings/LabelsSettings.h"
#include "PelmoraApp/Settings/SecuritySettings.h"
#include "PelmoraApp/Settings/SettingsTestSupport.h"
#include "PelmoraApp/Shell/TopBar.h"

namespace pelmora::settingstest {

// Takes the addresses the page asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Every address handed to open, in order. The feedback test counts them and reads the last one.
  QList<QUrl> opened;

 public slots:
  // QDesktopServices calls this by its name as the https handler, so it must stay a slot with this
  // signature.
  void open(const QUrl& url) { opened.append(url); }
};

namespace {

namespace fs = std::filesystem;
using vostrand::OTPAccount;

// The titles come in the overview's row order, so a comparison checks the order as well.
QStringList menuTitles(const SettingsOverview& overview) {
  QStringList titles;
  for (const SettingsMenuRow* row : overview.rows()) titles << row->titleText();
  return titles;
}

QStringList rowDetails(const SettingsOverview& overview) {
  QStringList details;
  for (const SettingsMenuRow* row : overview.rows()) details << row->detailText();
  return details;
}

// Cloud backup has its own page type with its own title. Other sections are settings columns.
// Anything else, or a column without a title, gives an empty string.
QString sectionTitle(QWidget* section) {
  if (auto* cloud = qobject_cast<CloudBackupPage*>(section)) return cloud->titleText()->text();
  auto* column = qobject_cast<SettingsColumn*>(section);
  return column && column->titleText() ? column->titleText()->text() : QString();
}

// Returns null when the page is neither a cloud backup page nor a settings column, which the
// callers assert against.
TextButton* sectionBackButton(QWidget* section) {
  if (auto* cloud = qobject_cast<CloudBackupPage*>(section)) return cloud->backButton();
  auto* column = qobject_cast<SettingsColumn*>(section);
  return column ? column->backButton() : nullptr;
}

// Removes the stored verification-window and clipboard-timeout values before each test. The pages
// then show their defaults, 5 minutes and 30 seconds, and not what an earlier test chose.
class SettingsPageTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (IsSkipped()) return;
    for (const char* key : {PreferenceKey::verificationWindow, PreferenceKey::clipboardTimeout}) {
      Preferences::standard().removeObject(QString::fromLatin1(key));
    }
  }

  // Gets an owner verification asked and granted, which opens the window.
  void verifyOnce(const OTPAccount& account, bool agentAccess) {
    // Changing agent access is a guarded action. It must queue exactly one owner prompt, and
    // answering yes runs the action and opens the window. drainEvents lets the model finish before
    // the caller looks.
    model->setAgentAccess(agentAccess, account);
    ASSERT_EQ(authenticator.waiting(), 1u);
    authenticator.answer(true);
    drainEvents();
  }
};

// ---------------------------------------------------------------------------
// Overview

TEST_F(SettingsPageTest, OverviewRowsShowWhatTheModelAndTheSettingsHold) {
  const OTPAccount bank = store("Bank", "me", true);
  makeModel();
  // With no existing label given, saveLabel adds one. The Labels row reads 1 here and 2 after the
  // second.
  model->saveLabel(std::nullopt, "Werk", LabelColor::orange());
  settings();
  SettingsOverview* o = overview();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->backButton()->title(), "← Codes");
  EXPECT_EQ(o->titleText()->text(), "Instellingen.");
  EXPECT_EQ(menuTitles(*o), QStringList({"Agenten", "Beveiliging", "Weergave", "Labels", "Cloudbackup", "Updates",
                                        "Feedback"}));
  // The Updates detail is the build's version and build number joined by a middle dot.
  EXPECT_EQ(rowDetails(*o), QStringList({"0 gekoppeld", "Eigenaarsverificatie", "Licht", "1", "Niet verbonden",
                                         PELMORA_VERSION " · " PELMORA_BUILD_NUMBER, "Idee of fout melden ↗"}));
  const QImage light = screenshot(window.get());
  save(light, "settings-overview-light.png");
  // The overview is longer than the window: the application's own scroll bar.
  EXPECT_LE(uitest::thumbDistance(light, window.get(), page()->scrollArea()->verticalScrollBar()), 3);

  // The details follow the model and the stored settings while the page is shown.
  pair("Build agent", bank);
  scheduler.advance(1);
  model->saveLabel(std::nullopt, "Privé", LabelColor::blue());
  Preferences::standard().setAppearance("dark");
  drainEvents();
  EXPECT_EQ(o->row("Agenten")->detailText(), "1 gekoppeld");
  EXPECT_EQ(o->row("Labels")->detailText(), "2");
  EXPECT_EQ(o->row("Weergave")->detailText(), "Donker");
  const QImage dark = screenshot(window.get());
  save(dark, "settings-overview-dark.png");
  EXPECT_LE(uitest::thumbDistance(dark, window.get(), page()->scrollArea()->verticalScrollBar()), 3);
  // There is no drainEvents here: the detail must follow the stored appearance at once. Any value
  // other than light or dark reads as the system.
  Preferences::standard().setAppearance("purple");
  EXPECT_EQ(o->row("Weergave")->detailText(), "Systeem") << "anything else follows the system";

  Preferences::standard().setLanguage("en");
  drainEvents();
  EXPECT_EQ(menuTitles(*o), QStringList({"Agents", "Security", "Appearance", "Labels", "Cloud backup", "Updates",
                                        "Feedback"}));
  // row() finds rows by a key that does not change with the language, so the Dutch name still
  // finds the row after switching to English.
  EXPECT_EQ(o->row("Agenten")->detailText(), "1 paired");
  EXPECT_EQ(o->titleText()->text(), "Settings.");
  EXPECT_EQ(o->loginSwitch()->label(), "Launch at login");
}

// The wheel moves the rows under a resting pointer: the tint goes with the
// pointer to the row now under it, not with the row that was.
TEST_F(SettingsPageTest, AfterAWheelScrollTheTintIsOnTheRowUnderThePointer) {
  SettingsPage& page = settings();
  // A low window makes the overview scroll more than 120 pixels. That is enough for a wheel step
  // to move other rows under a pointer that stays still.
  window->resize(540, 470);
  drainEvents();
  QScrollBar* bar = page.scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 120) << "the overview scrolls in a low window";
  SettingsMenuRow* first = overview()->row(QStringLiteral("Weergave"));
  ASSERT_NE(first, nullptr);
  // The display's one pointer goes back where it was for the tests after this one.
  struct PointerBack {
    // The destructor puts the pointer back even when an ASSERT leaves the test early.
    QPoint at = QCursor::pos();
    ~PointerBack() { QCursor::setPos(at); }
  } pointerBack;
  QCursor::setPos(first->mapToGlobal(first->rect().center()));
  // Hover follows the real pointer through events, so the test waits until the page names the row
  // before it checks that the tint is at full strength.
  ASSERT_TRUE(waitUntil([&] { return page.hoveredMenuRow() == first->titleKey(); }));
  ASSERT_EQ(first->hoverAmount(), 1);

  QWidget* viewport = page.scrollArea()->viewport();
  const QPointF at = viewport->mapFromGlobal(QCursor::pos());
  // A delta of -240 is two standard steps of 120, downward. The event goes straight to the
  // viewport at the pointer's position, so no real wheel is needed. The bar must then have moved
  // at least 100 pixels.
  QWheelEvent wheel(at, QCursor::pos(), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(viewport, &wheel);
  drainEvents();
  ASSERT_GE(bar->value(), 100);

  SettingsMenuRow* under = nullptr;
  // The widget under the pointer may be a child of a row, so the search climbs through parents
  // until it finds a menu row or runs out.
  for (QWidget* w = QApplication::widgetAt(QCursor::pos()); w && !under; w = w->parentWidget()) {
    under = qobject_cast<SettingsMenuRow*>(w);
  }
  ASSERT_NE(under, first) << "the rows moved from under the pointer";
  // If no row is under the pointer after the scroll, the page must hover nothing.
  EXPECT_TRUE(waitUntil([&] { return page.hoveredMenuRow() == (under ? std::optional(under->titleKey()) : std::nullopt); }));
  EXPECT_EQ(first->hoverAmount(), 0) << "the row that moved away keeps no tint";
  if (under) {
    EXPECT_EQ(under->hoverAmount(), 1);
  }
  save(screenshot(window.get()), "settings-overview-after-wheel.png");
}

TEST_F(SettingsPageTest, CloudRowNamesTheConnectionState) {
  // The page here is built outside the window, but it still needs the test display.
  ASSERT_TRUE(windowtest::onTestDisplay());
  const auto server = pelmora::testing::PostgresTestServer::fromEnvironment();
  if (!server) GTEST_SKIP() << pelmora::testing::PostgresTestServer::missingMessage;
  const pelmora::testing::PostgresTestDatabase database(*server, false);
  const std::string working = database.plainConnectionString();
  // A connection string for the same database that the server turns down. It gives the failed
  // state.
  const std::string refused = database.connectionString("?sslmode=disable", std::nullopt, "wrong");
  // Each case puts a saved connection, a pending one, both or neither in the keychain before the
  // model starts. Neither reads not connected throughout. A pending one alone reads connecting
  // throughout. A saved one is checked first and then reads tested or failed, as the server
  // answers.
  const struct {
    std::optional<std::string> connection;
    std::optional<std::string> pending;
    const char* whileListing;
    const char* listed;
  } cases[] = {
      {std::nullopt, std::nullopt, "Niet verbonden", "Niet verbonden"},
      {std::nullopt, working, "Verbinden", "Verbinden"},
      {working, std::nullopt, "Controleren…", "Verbinding getest"},
      {refused, working, "Controleren…", "Verbinding mislukt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    // Fresh doubles and a fresh model for each case, so keychain entries from one case do not
    // reach the next.
    pelmora::testing::ModelDoubles doubles;
    const vostrand::KeychainStore store = doubles.keychain->store(vostrand::bundleIdentifier);
    auto put = [&](const std::optional<std::string>& text, const QString& key) {
      if (text) store.write(vostrand::byteView(*text), key.toStdString(), true);
    };
    put(c.connection, AppModel::cloudConnectionKey);
    put(c.pending, AppModel::cloudPendingConnectionKey);
    AppModel cloudModel(doubles.modelDependencies(&Preferences::standard()));
    cloudModel.start();
    // The page is built directly with an empty login item, since only its overview row is read.
    SettingsPage page(cloudModel, {}, {}, nullptr, LoginItem(QString(), QString()));
    auto* o = qobject_cast<SettingsOverview*>(page.sectionPage());
    ASSERT_NE(o, nullptr);
    // Right after start the model is still working, so the row shows the in-progress text before
    // the wait.
    EXPECT_EQ(o->row("Cloudbackup")->detailText(), c.whileListing);
    // Waits until the model's own work is done. drainEvents then delivers the result to the row.
    ASSERT_TRUE(pelmora::testing::waitUntil([&] { return !cloudModel.cloudBusy(); }));
    drainEvents();
    EXPECT_EQ(o->row("Cloudbackup")->detailText(), c.listed);
  }
}

// ---------------------------------------------------------------------------
// Sections

TEST_F(SettingsPageTest, SectionsOpenForwardAndTheirBackButtonsReturnBackward) {
  SettingsPage& page = settings();
  const struct {
    const char* row;
    SettingsSection section;
    const char* title;
  } cases[] = {
      {"Beveiliging", SettingsSection::security, "Beveiliging."},
      {"Weergave", SettingsSection::appearance, "Weergave."},
      {"Labels", SettingsSection::labels, "Labels."},
      {"Cloudbackup", SettingsSection::cloudBackup, "Cloudbackup."},
      {"Updates", SettingsSection::updates, "Updates."},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(page.section(), SettingsSection::overview);
    // A guarded pointer to the overview. After leaving it, pending deletions are forced so isNull
    // shows that the overview was destroyed, not just hidden.
    QPointer<QWidget> menu = page.sectionPage();
    EXPECT_TRUE(page.donationBar()->isVisible()) << "the donation link stays under the overview";
    click(overview()->row(QString::fromUtf8(c.row)));
    EXPECT_EQ(page.section(), c.section) << c.row;
    EXPECT_TRUE(page.navigationForward());
    EXPECT_EQ(sectionTitle(page.sectionPage()), c.title);
    EXPECT_FALSE(page.donationBar()->isVisible()) << c.row;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull()) << "the overview is made anew next time";

    // The section already shown: nothing happens, not even to the direction.
    QSignalSpy changes(&page, &SettingsPage::sectionChanged);
    // Navigating to the section already shown emits no sectionChanged and keeps the forward
    // direction from the last real move.
    page.navigate(c.section);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(page.navigationForward());

    TextButton* back = sectionBackButton(page.sectionPage());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->title(), "← Instellingen");
    click(back);
    EXPECT_EQ(page.section(), SettingsSection::overview);
    // Going back sets the direction backward. The swap uses that direction to bring the overview
    // in from the left.
    EXPECT_FALSE(page.navigationForward());
  }

  // The agents row and the way back leave the settings altogether.
  click(overview()->row("Agenten"));
  // The agents row does not open a sub-page. It switches the window to its agents section.
  EXPECT_EQ(root().selection(), pelmora::Section::agent);
  root().showSection(pelmora::Section::settings);
  drainEvents();
  // Back in the settings, the overview's own back button leaves them for the codes.
  click(overview()->backButton());
  EXPECT_EQ(root().selection(), pelmora::Section::codes);
}

TEST_F(SettingsPageTest, SubPagesComeInAsAStepForwardAndTheOverviewAsAStepBack) {
  // The fixture's motion switch is reset so the swap really animates. The desktop's reduce-motion
  // setting must be off as well.
  motionOff.reset();
  ASSERT_FALSE(Motion::shared().reduceMotion()) << "the desktop has its animations switched off";
  SettingsPage& page = settings();
  const QPoint home(SettingsPage::kHorizontalPadding, SettingsPage::kTopPadding);
  const struct {
    SettingsSection to;
    int enteringFromX;  // where the new page starts, relative to its place
  } steps[] = {{SettingsSection::labels, 14}, {SettingsSection::overview, -14}};
  // Forward to labels, the new page starts at home plus (14, 3). Back to the overview it starts at
  // home plus (-14, 3). Each slide therefore reads as a step in its direction.
  for (const auto& step : steps) {
    QPointer<QWidget> leaving = page.sectionPage();
    page.navigate(step.to);
    QWidget* entering = page.sectionPage();
    EXPECT_EQ(entering->pos(), home + QPoint(step.enteringFromX, 3)) << "at the start of the swap";
    EXPECT_TRUE(leaving && leaving->isVisible()) << "the old page fades out meanwhile";
    // The swap ends on the animation's own timer.
    EXPECT_TRUE(waitUntil([&] {
      // The leaving page is deleted later, so posted deletions are delivered on each poll. The
      // swap is at rest once that page is gone, the new page sits at home and its fade effect has
      // been removed.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return leaving.isNull() && entering->pos() == home && entering->graphicsEffect() == nullptr;
    })) << "the swap did not come to rest";
    EXPECT_TRUE(leaving.isNull());
    EXPECT_EQ(entering->pos(), home);
    EXPECT_EQ(entering->graphicsEffect(), nullptr) << "fully opaque at rest";
  }
}

TEST_F(SettingsPageTest, ComingBackToSettingsStartsAfreshButHidingTheWindowDoesNot) {
  SettingsPage& page = settings();
  page.navigate(SettingsSection::labels);
  click(sectionPage<LabelsSettings>()->newLabelButton());
  ASSERT_TRUE(page.editor());
  ASSERT_NE(page.editorSheet(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.editorSheet()));

  // The window closes to the tray and comes back: everything as it was.
  window->hide();
  drainEvents();
  EXPECT_FALSE(page.editorSheet()->isVisible());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  drainEvents();
  EXPECT_EQ(page.section(), SettingsSection::labels);
  ASSERT_TRUE(page.editor());
  EXPECT_TRUE(page.editorSheet() && page.editorSheet()->isVisible());

  // Leaving the settings and coming back: the overview, no sheet, no hover.
  page.setHoveredMenuRow(QStringLiteral("Labels"));
  root().showSection(pelmora::Section::codes);
  drainEvents();
  root().showSection(pelmora::Section::settings);
  drainEvents();
  // Leaving the settings and coming back resets them: the overview, the forward direction, no
  // editor and no hovered row.
  EXPECT_EQ(page.section(), SettingsSection::overview);
  EXPECT_TRUE(page.navigationForward());
  EXPECT_FALSE(page.editor());
  EXPECT_FALSE(page.hoveredMenuRow());
  EXPECT_TRUE(!page.editorSheet() || !page.editorSheet()->isVisible());
  EXPECT_NE(overview(), nullptr);
}

// ---------------------------------------------------------------------------
// Launch at login, feedback, donation

TEST_F(SettingsPageTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  SettingsPage& page = settings();
  AppToggle* toggle = overview()->loginSwitch();
  EXPECT_EQ(toggle->label(), "Start bij inloggen");
  EXPECT_FALSE(toggle->isOn());

  click(toggle);
  // The click writes a real file at the fixture's autostart entry, under its config folder.
  ASSERT_TRUE(fs::exists(autostartEntry()));
  std::ifstream in(autostartEntry());
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The expected Exec line quotes the running test program the same way, because that is the
  // program the page registers.
  const std::string exec = "Exec=" + LoginItem::execValue({QCoreApplication::applicationFilePath()}).toStdString();
  EXPECT_NE(text.find("\n" + exec + "\n"), std::string::npos) << text;
  EXPECT_EQ(page.loginItemStatus(), LoginItem::Status::enabled);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_FALSE(overview()->loginError()->isVisible());

  click(toggle);
  EXPECT_FALSE(fs::exists(autostartEntry()));
  EXPECT_FALSE(toggle->isOn());

  // The autostart folder cannot be made: the failure shows under the switch,
  // which stays off, until a change succeeds.
  fs::remove_all(config.path() / "autostart");
  { std::ofstream(config.path() / "autostart") << "not a folder"; }
  // A plain file where the autostart folder goes makes writing the entry fail. The switch keeps
  // showing the real state, off, and the error text is a fixed prefix followed by the system's
  // message.
  click(toggle);
  EXPECT_FALSE(toggle->isOn());
  ASSERT_TRUE(overview()->loginError()->isVisible());
  EXPECT_TRUE(overview()->loginError()->text().startsWith("Starten bij inloggen kon niet worden aangepast: "))
      << overview()->loginError()->text().toStdString();
  save(screenshot(window.get()), "settings-overview-login-error.png");
  // Removing the file lets the next click succeed, which also hides the error.
  fs::remove(config.path() / "autostart");
  click(toggle);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_FALSE(overview()->loginError()->isVisible());

  // A change made elsewhere shows when the settings come back.
  fs::remove(autostartEntry());
  // Leaving and returning builds the overview anew, which reads the entry's state from disk again.
  root().showSection(pelmora::Section::codes);
  root().showSection(pelmora::Section::settings);
  drainEvents();
  EXPECT_FALSE(overview()->loginSwitch()->isOn());
}

TEST_F(SettingsPageTest, FeedbackAndDonationOpenTheirAddresses) {
  UrlCatcher catcher;
  // https addresses go to the catcher's open slot and not to a browser. The handler is unset at
  // the end so it does not reach later tests.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  SettingsPage& page = settings();
  click(overview()->row("feedback.title"));
  ASSERT_EQ(catcher.opened.size(), 1);
  const QUrl dutch = catcher.opened.back();
  // The Dutch address has no language in its path. It carries version, build and the Linux version
  // as query items in that order.
  EXPECT_EQ(dutch.host(), "pelmora.org");
  EXPECT_EQ(dutch.path(), "/articles/pelmora/feedback/");
  const auto items = QUrlQuery(dutch).queryItems();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0], qMakePair(QString("version"), QString(PELMORA_VERSION)));
  EXPECT_EQ(items[1], qMakePair(QString("build"), QString(PELMORA_BUILD_NUMBER)));
  EXPECT_EQ(items[2], qMakePair(QString("linux"), FeedbackAddress::systemVersion()));

  // French gets the English feedback path, and the address opened is the one the page reports as
  // feedbackURL.
  Preferences::standard().setLanguage("fr");
  click(overview()->row("feedback.title"));
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened.back().path(), "/articles/en/pelmora/feedback/");
  EXPECT_EQ(catcher.opened.back(), page.feedbackURL());

  click(page.donationLink());
  ASSERT_EQ(catcher.opened.size(), 3);
  EXPECT_EQ(catcher.opened.back(), QUrl(FeedbackAddress::kDonationURL));
  QDesktopServices::unsetUrlHandler("https");
}

// The overview runs on below the window. The donation link stays under the
// scroll view, and while the page goes on below, a rule across the top of its
// bar ends the visible part: the row cut there does not seem to hold the link.
TEST_F(SettingsPageTest, TheDonationLinkIsKeptApartFromTheRowAboveIt) {
  SettingsPage& page = settings();
  QScrollBar* scrollBar = page.scrollArea()->verticalScrollBar();
  auto inWindow = [this](QWidget* widget) { return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()); };
  const QRect visible = inWindow(page.scrollArea()->viewport());
  const QRect bar = inWindow(page.donationBar());
  const QRect link = inWindow(page.donationLink());
  SettingsMenuRow* feedback = overview()->row("feedback.title");
  // Precondition: the window is low enough that the feedback row runs past the scroll view.
  ASSERT_GT(inWindow(feedback).bottom(), visible.bottom()) << "the window cuts the feedback row";
  // bottom() is inclusive, so the bar's first row of pixels is the one right after the viewport's
  // last.
  EXPECT_EQ(bar.top(), visible.bottom() + 1);
  EXPECT_GT(link.top(), bar.top());

  // The line of pixels across the rows' width at the top of the bar: the rows'
  // rule, or the bar's own background.
  const int left = SettingsPage::kHorizontalPadding;
  // right is the first pixel past the rows. The pixels from left up to right are checked for the
  // rule, and the pixel at right must show only the background.
  const int right = visible.right() + 1 - SettingsPage::kHorizontalPadding;
  auto topLine = [&](const QImage& shot) {
    std::set<QRgb> colors;
    for (int x = left; x < right; ++x) colors.insert(shot.pixel(x, bar.top()));
    return colors;
  };
  // Paints the hairline colour over the background in a one-pixel image. The result is the exact
  // pixel a possibly translucent rule gives on screen.
  auto ruleOver = [&](QRgb background) {
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(background);
    QPainter painter(&pixel);
    painter.fillRect(0, 0, 1, 1, Theme::colorsFor(&page).hairline);
    painter.end();
    return pixel.pixel(0, 0);
  };
  QImage shot = screenshot(window.get());
  save(shot, "settings-overview-footer.png");
  // The background is sampled inside the bar, four pixels below the link.
  const QRgb background = shot.pixel(left, link.bottom() + 4);
  // While the page goes on below, every pixel across the rows at the bar's top must be the rule.
  EXPECT_EQ(topLine(shot), std::set<QRgb>{ruleOver(background)}) << "no rule ends the cut page";
  EXPECT_EQ(shot.pixel(right, bar.top()), background) << "the rule runs past the rows";
  EXPECT_LT(scrollBar->value(), scrollBar->maximum());

  // At the end of the page the feedback row shows its own rule, above the bar,
  // and the bar needs none.
  scrollBar->setValue(scrollBar->maximum());
  drainEvents();
  EXPECT_LE(inWindow(feedback).bottom(), visible.bottom());
  shot = screenshot(window.get());
  save(shot, "settings-overview-footer-end.png");
  EXPECT_EQ(topLine(shot), std::set<QRgb>{background});
  // Scrolling back brings the rule back, so it follows the scroll position and is not painted only
  // once.
  scrollBar->setValue(0);
  drainEvents();
  EXPECT_EQ(topLine(screenshot(window.get())), std::set<QRgb>{ruleOver(background)});
}

// ---------------------------------------------------------------------------
// Security

TEST_F(SettingsPageTest, VerificationWindowChoicesAreStoredAndCloseAnOpenWindow) {
  const OTPAccount first = store("Bank", "me");
  const OTPAccount second = store("Mail", "me");
  SettingsPage& page = settings();
  page.navigate(SettingsSection::security);
  SecuritySettings* s = sectionPage<SecuritySettings>();
  ASSERT_NE(s, nullptr);
  AppSelect* select = s->verificationWindowSelect();
  // The default of 5 minutes shows because the fixture removed the stored value.
  EXPECT_EQ(rowTitles(select), QStringList({"Elke actie", "1 minuut", "5 minuten", "15 minuten"}));
  EXPECT_EQ(select->selectedTitle(), "5 minuten");
  EXPECT_FALSE(s->openWindowRow()->isVisible());

  // One verification opens the window; the row counts down with the model's clock.
  verifyOnce(first, true);
  // 300 seconds is 5:00. One second on the test scheduler turns the text to 4:59.
  ASSERT_EQ(model->sensitiveSessionRemainingSeconds(), 300);
  EXPECT_TRUE(s->openWindowRow()->isVisible());
  EXPECT_EQ(s->openWindowText()->text(), "Ontgrendeld · nog 5:00");
  scheduler.advance(1);
  EXPECT_EQ(s->openWindowText()->text(), "Ontgrendeld · nog 4:59");
  save(screenshot(window.get()), "settings-security-open-window.png");

  // Choosing the length shown again still closes the window.
  choose(select, "5 minuten");
  EXPECT_EQ(model->sensitiveSessionRemainingSeconds(), 0);
  EXPECT_FALSE(s->openWindowRow()->isVisible());

  // This verification turns agent access back off. It still asks, because choosing a length closed
  // the window.
  verifyOnce(first, false);
  choose(select, "1 minuut");
  // 1 minuut stores 60 seconds. Changing the length closes the window the verification just
  // opened.
  EXPECT_EQ(Preferences::standard().verificationWindow(), 60);
  EXPECT_EQ(select->selectedTitle(), "1 minuut");
  EXPECT_EQ(model->sensitiveSessionRemainingSeconds(), 0);

  verifyOnce(first, true);
  // The next verification opens a window of the new length, so the row reads 1:00.
  EXPECT_EQ(s->openWindowText()->text(), "Ontgrendeld · nog 1:00");
  click(s->lockButton());
  EXPECT_EQ(model->sensitiveSessionRemainingSeconds(), 0);
  EXPECT_FALSE(s->openWindowRow()->isVisible());

  // A verification still under way when the length changes does nothing when it succeeds.
  model->setAgentAccess(true, second);
  ASSERT_EQ(authenticator.waiting(), 1u);
  // The length changes while the prompt is still waiting. The vault is read afterwards to show
  // that the action itself did not run, and not just that no window opened.
  choose(select, "15 minuten");
  authenticator.answer(true);
  drainEvents();
  EXPECT_EQ(model->sensitiveSessionRemainingSeconds(), 0);
  for (const OTPAccount& stored : vault.accounts()) {
    if (stored.id == second.id) {
      EXPECT_FALSE(stored.agentAccess) << "the action did not run";
    }
  }

  // "Elke actie": every guarded action asks, and no window ever opens.
  choose(select, "Elke actie");
  // Elke actie stores 0 seconds.
  EXPECT_EQ(Preferences::standard().verificationWindow(), 0);
  verifyOnce(first, false);
  EXPECT_EQ(model->sensitiveSessionRemainingSeconds(), 0);
  EXPECT_FALSE(s->openWindowRow()->isVisible());

  // A length no choice offers, written from outside.
  Preferences::standard().setObject(PreferenceKey::verificationWindow, 120);
  // 120 seconds matches no choice, so the select shows a dash.
  EXPECT_EQ(select->selectedTitle(), "—");
}

TEST_F(SettingsPageTest, ClipboardTimeoutChoiceIsUsedForTheNextCopy) {
  const OTPAccount account = store("Bank", "me");
  SettingsPage& page = settings();
  page.navigate(SettingsSection::security);
  AppSelect* select = sectionPage<SecuritySettings>()->clipboardSelect();
  EXPECT_EQ(rowTitles(select), QStringList({"Na 10 seconden", "Na 30 seconden", "Na 60 seconden", "Nooit"}));
  EXPECT_EQ(select->selectedTitle(), "Na 30 seconden");
  const struct {
    const char* title;
    std::int64_t stored;
  } choices[] = {{"Na 10 seconden", 10}, {"Nooit", -1}, {"Na 60 seconden", 60}, {"Na 30 seconden", 30}};
  for (const auto& c : choices) {
    choose(select, c.title);
    EXPECT_EQ(Preferences::standard().clipboardTimeout(), c.stored) << c.title;
    EXPECT_EQ(select->selectedTitle(), c.title);
  }

  // With 10 seconds the code is still there at 9.5 seconds and gone by 10.5.
  choose(select, "Na 10 seconden");
  model->copyCode(account);
  ASSERT_TRUE(pasteboard->text);
  scheduler.advance(9.5);
  EXPECT_TRUE(pasteboard->text);
  scheduler.advance(1);
  EXPECT_FALSE(pasteboard->text);

  choose(select, "Nooit");
  model->copyCode(account);
  // Ten minutes pass and nothing clears the code.
  scheduler.advance(600);
  EXPECT_TRUE(pasteboard->text) << "never cleared";

  // A clearing already scheduled keeps its delay.
  choose(select, "Na 60 seconden");
  model->copyCode(account);
  choose(select, "Na 10 seconden");
  // 11 seconds is past the new 10 but short of the 60 the copy was made with. 50 more, 61 in all,
  // clears it.
  scheduler.advance(11);
  EXPECT_TRUE(pasteboard->text);
  scheduler.advance(50);
  EXPECT_FALSE(pasteboard->text);
}

// ---------------------------------------------------------------------------
// Appearance and language

TEST_F(SettingsPageTest, AppearanceAndLanguageTakeEffectAtOnceInTheWindowAndTheTrayPanel) {
  store("Bank", "me");
  SettingsPage& page = settings();
  // A separate tray panel on the same model shows that the settings reach other windows too.
  QuickAccessPanel panel(*model);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  page.navigate(SettingsSection::appearance);
  DisplaySettings* d = sectionPage<DisplaySettings>();
  ASSERT_NE(d, nullptr);
  QStringList segments;
  for (AppPlainButton* segment : d->appearanceControl()->segments()) segments << segment->accessibleLabel();
  EXPECT_EQ(segments, QStringList({"Systeem", "Licht", "Donker"}));

  choose(d->appearanceControl(), "Donker");
  EXPECT_EQ(Preferences::standard().appearance(), "dark");
  EXPECT_EQ(Theme::shared().scheme(), ColorScheme::dark);
  const QImage dark = screenshot(window.get());
  // The pixel six in from the window's bottom right corner must be the dark surface. A distance of
  // up to 2 allows for rounding.
  EXPECT_LE(uitest::distance(dark.pixelColor(dark.width() - 6, dark.height() - 6), Theme::surface(ColorScheme::dark)), 2);
  const QImage darkPanel = panel.grab().toImage();
  EXPECT_LE(uitest::distance(darkPanel.pixelColor(darkPanel.width() / 2, darkPanel.height() - 4),
                             Theme::surface(ColorScheme::dark)),
            2)
      << "the tray panel turns dark too";
  // Systeem stores system, and the theme's appearance follows it.
  choose(d->appearanceControl(), "Systeem");
  EXPECT_EQ(Preferences::standard().appearance(), "system");
  EXPECT_EQ(Theme::shared().appearance(), Appearance::system);
  // Back to dark for the German picture below.
  choose(d->appearanceControl(), "Donker");

  // The language: this page, the window and the tray panel, without a restart.
  AppSelect* language = d->languageSelect();
  EXPECT_EQ(rowTitles(language),
            QStringList({"Volg systeemtaal", "Nederlands", "English", "Français", "Deutsch", "Español"}));
  choose(language, "Deutsch");
  EXPECT_EQ(Preferences::standard().language(), "de");
  EXPECT_EQ(page.sectionPage(), d) << "relabelled in place, not rebuilt";
  EXPECT_EQ(d->titleText()->text(), "Darstellung.");
  EXPECT_EQ(d->backButton()->title(), "← Einstellungen");
  EXPECT_EQ(language->field()->accessibleLabel(), "Sprache");
  EXPECT_EQ(language->selectedTitle(), "Deutsch");
  EXPECT_EQ(rowTitles(language).first(), "Systemsprache");
  EXPECT_EQ(root().topBar()->settingsButton()->accessibleName(), "Zurück zu den Codes");
  EXPECT_EQ(panel.openButton()->title(), "Pelmora öffnen");
  save(screenshot(window.get()), "settings-appearance-german-dark.png");

  // A language no choice offers, written from outside: English texts, no choice marked.
  Preferences::standard().setLanguage("pt-BR");
  drainEvents();
  EXPECT_EQ(language->selectedTitle(), "—");
  EXPECT_EQ(d->titleText()->text(), "Appearance.");
  // Choosing Dutch brings the Dutch title back at once.
  choose(language, "Nederlands");
  EXPECT_EQ(d->titleText()->text(), "Weergave.");
}

// In every language the choices of the labelled selects fit their fields
// whole, and a page whose captions wrap grows with them: its gaps stay as
// they are.
TEST_F(SettingsPageTest, SecurityAndAppearanceHoldInEveryLanguage) {
  SettingsPage& page = settings();
  // The room for text inside a select field: the fixed width less the padding on both sides, the
  // chevron's box and the gap before it. Each option must fit in the small mono font.
  const double fieldText = AppSelect::kFieldFixedWidth - 2 * AppSelect::kHorizontalPadding -
                           Symbols::boxSide(AppSelect::kChevronSize) - AppSelect::kContentSpacing;
  const QFontMetricsF metrics(Style::smallMono());
  for (const char* language : {"nl", "en", "fr", "de", "es"}) {
    SCOPED_TRACE(language);
    Preferences::standard().setLanguage(QString::fromLatin1(language));
    for (const SettingsSection section : {SettingsSection::security, SettingsSection::appearance}) {
      page.navigate(section);
      drainEvents();
      auto* column = qobject_cast<SettingsColumn*>(page.sectionPage());
      ASSERT_NE(column, nullptr);
      for (AppSelect* select : column->findChildren<AppSelect*>()) {
        // Only selects that show a label are checked against this width.
        if (!select->showsLabel()) continue;
        for (const AppSelectOption& option : select->options()) {
          EXPECT_LE(metrics.horizontalAdvance(option.displayTitle()), fieldText)
              << option.displayTitle().toStdString() << " is cut short";
        }
      }
      // Every gap of the column as it was laid out for it: nothing squeezed.
      QLayout* layout = column->layout();
      // The height the layout needs at the column's width, if it supports height-for-width,
      // otherwise its minimum height. A column shorter than that would squeeze its gaps.
      const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(column->width())
                                                     : layout->totalMinimumSize().height();
      EXPECT_GE(column->height(), needed) << "the page is shorter than its content";
      const LiveText* title = column->titleText();
      const QWidget* firstHeading = nullptr;
      // The first widget in layout order below the title, other than the back button, counts as
      // the first heading.
      for (int i = 0; i < layout->count(); ++i) {
        QWidget* item = layout->itemAt(i)->widget();
        if (item && item != title && item != column->backButton() && item->y() > title->y()) {
          firstHeading = item;
          break;
        }
      }
      ASSERT_NE(firstHeading, nullptr);
      // The gap runs from the pixel after the title's inclusive bottom to the heading's top. It
      // must be 29 in every language, however the captions wrap.
      EXPECT_EQ(firstHeading->y() - title->geometry().bottom() - 1, 29) << "the gap below the title";
      // Back to the overview each time, so the next navigate opens the section afresh.
      page.navigate(SettingsSection::overview);
      drainEvents();
    }
  }
  // Pictures: the system's language (English here, unless the test machine
  // says otherwise), as most people see it, and French.
  for (const char* language : {"system", "fr"}) {
    Preferences::standard().setLanguage(QString::fromLatin1(language));
    for (const SettingsSection section : {SettingsSection::security, SettingsSection::appearance}) {
      page.navigate(section);
      drainEvents();
      // The file name holds the language asked for and the language in effect, so the system case
      // records what it resolved to.
      save(screenshot(window.get()), std::string("settings-") +
                                         (section == SettingsSection::security ? "security-" : "appearance-") +
                                         language + "-" + AppLanguage::currentCode().toStdString() + ".png");
      page.navigate(SettingsSection::overview);
      drainEvents();
    }
  }
  // The language is stored in the shared preferences, so it is set back to Dutch for the tests
  // after this one.
  Preferences::standard().setLanguage(QStringLiteral("nl"));
}

}  // namespace
}  // namespace pelmora::settingstest

#include "SettingsPageTests.moc"
