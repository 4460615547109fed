// The main window as a person meets it on an X display: its size rules, the top
// bar, the heading, the sort menu, Ctrl+N, and the sheets over the window.
#include <QAccessible>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/AccountEditor.h"
#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/AccountEntry/LinkSection.h"
#include "PelmoraApp/AccountEntry/ManualSection.h"
#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Codes/CodesPage.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Controls/WindowManager.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/PageTransition.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Settings/OnboardingView.h"
#include "PelmoraApp/Shell/HeadingRow.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/TopBar.h"
#include "PelmoraApp/Shell/WindowCanvas.h"
#include "PelmoraApp/Shell/WidgetMainWindowPresenter.h"
#include "PelmoraApp/Shell/WindowChrome.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using testing::waitUntil;

// Opens the new-account sheet over the window; null when it does not come up.
EditorSheet* openNewAccountSheet(RootView& root) {
  // Asking through the root view rather than pressing Ctrl+N or the add button opens the sheet
  // from whatever section is shown. The events are drained first, because the sheet is created on
  // a later turn of the event loop.
  root.requestNewAccount();
  drainEvents();
  EditorSheet* sheet = root.sheets()->editorSheet();
  // Returns null in two cases: the sheet was never made, or it was made but never exposed within
  // the wait. Callers then stop on an ASSERT_NE instead of touching a window that is not on
  // screen.
  return sheet != nullptr && QTest::qWaitForWindowExposed(sheet) ? sheet : nullptr;
}

// Types a link into the editor's link field and presses Return there.
void enterLink(AccountEditor* editor, const QString& link) {
  // Types into the field itself, not the editor, so that the keys reach the link section's own
  // Return handling. That handling only recognises the link and does not save it.
  QLineEdit* field = editor->linkSection()->linkField();
  QTest::keyClicks(field, link);
  QTest::keyClick(field, Qt::Key_Return);
  // Drained so that the parsed link has reached the editor state before callers check
  // parsedLink().
  drainEvents();
}

// ---------------------------------------------------------------------------
// Size

TEST_F(WindowTest, OpensAtItsDefaultSizeAndKeepsWithinItsLimits) {
  // showWindow() is the fixture's helper and returns the main window it shows. The checks after it
  // pin the window's object name, its own title bar and its three sizes.
  MainWindow& w = showWindow();
  EXPECT_EQ(w.objectName(), "pelmora-main");
  EXPECT_TRUE(w.drawsOwnTitleBar());
  EXPECT_EQ(w.size(), QSize(540, 700));
  EXPECT_EQ(w.minimumSize(), QSize(460, 580));
  EXPECT_EQ(w.maximumSize(), QSize(560, 1000));

  // Each case asks for one size and names the size expected after clamping. Width and height are
  // clamped independently: 459x1001 gives 460x1000, each axis moved to its nearest limit.
  const struct {
    QSize asked;
    QSize expected;
  } cases[] = {
      {{300, 300}, {460, 580}}, {{900, 1400}, {560, 1000}}, {{500, 800}, {500, 800}}, {{459, 1001}, {460, 1000}}};
  for (const auto& c : cases) {
    w.resize(c.asked);
    drainEvents();
    EXPECT_EQ(w.size(), c.expected) << c.asked.width() << "x" << c.asked.height();
    // The root view fills the whole window, so it follows every clamped size and not the size
    // asked for.
    EXPECT_EQ(root().size(), c.expected);
  }
  // Closing keeps the window object: it is hidden, not destroyed.
  w.close();
  drainEvents();
  EXPECT_TRUE(w.isHidden());
  // Without WA_DeleteOnClose, close() only hides the window, so the later reveal tests find the
  // same object again.
  EXPECT_FALSE(w.testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(WindowTest, FirstSizeRuleRunsOnceForEachNewContent) {
  makeModel();
  // Each case gives the host's first width and the size the first-size rule leaves it at. Widths
  // outside 460 to 560 (440 and 600) are replaced by 480x700. Widths inside that range are kept,
  // and the height of 640 is kept with them.
  const struct {
    int firstWidth;
    QSize expected;
  } cases[] = {{440, {480, 700}}, {600, {480, 700}}, {500, {500, 640}}, {460, {460, 640}}, {560, {560, 640}}};
  for (const auto& c : cases) {
    // A fresh frameless host for each case, so that every RootView meets its content for the first
    // time. The host lives only for one pass of the loop.
    QWidget host;
    host.setWindowFlag(Qt::FramelessWindowHint);
    host.resize(c.firstWidth, 640);
    // The host owns the view, which goes when the host leaves scope at the end of the pass.
    auto* view = new RootView(*model, &host);
    view->resize(host.size());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The rule runs asynchronously once the host is exposed, so the test polls didSetInitialSize()
    // before it reads the size.
    ASSERT_TRUE(waitUntil([&] { return view->canvas()->didSetInitialSize(); }));
    EXPECT_EQ(host.size(), c.expected) << "first width " << c.firstWidth;
    // The view gives its host the main window's object name, even though this host is a plain
    // QWidget.
    EXPECT_EQ(host.objectName(), "pelmora-main");

    // Later updates (a change of appearance) never apply the rule again.
    host.resize(440, 640);
    // A change of appearance refreshes the view. After the resize to 440 the width comes back as
    // 460, the minimum, and not as 480. This shows the first-size rule did not run a second time.
    Preferences::standard().setAppearance(QStringLiteral("dark"));
    drainEvents();
    EXPECT_EQ(host.width(), 460) << "limited, not reset to 480";
    // Put back to light, so that the next case and later tests start from the same appearance.
    Preferences::standard().setAppearance(QStringLiteral("light"));
    drainEvents();
  }
}

TEST_F(WindowTest, TheBackgroundFollowsTheAppearance) {
  store("Bank", "me");
  MainWindow& w = showWindow();
  const QImage light = screenshot(&w);
  // Samples six pixels in from the bottom-right corner, clear of the rounded edge and of the
  // content. It allows a colour distance of 2 against the theme's surface colour.
  EXPECT_LE(uitest::distance(light.pixelColor(light.width() - 6, light.height() - 6), Theme::surface(ColorScheme::light)), 2);
  Preferences::standard().setAppearance(QStringLiteral("dark"));
  drainEvents();
  const QImage dark = screenshot(&w);
  EXPECT_LE(uitest::distance(dark.pixelColor(dark.width() - 6, dark.height() - 6), Theme::surface(ColorScheme::dark)), 2);
  // The theme switch must not touch the default 540x700 size.
  EXPECT_EQ(w.size(), QSize(540, 700)) << "only the colour changes";
}

// ---------------------------------------------------------------------------
// Top bar

TEST(TopBarGeometry, SearchFieldTakesItsShareOfTheWidth) {
  const struct {
    // width is the bar width; search and space are the expected search field width and the gap on
    // either side of it.
    double width, search, space;
  } cases[] = {{540, 205.84, 63.08}, {460, 156.24, 47.88}, {560, 218.24, 66.88}, {440, 148, 42}, {600, 230, 81}};
  for (const auto& c : cases) {
    const TopBar::Geometry g = TopBar::geometry(c.width);
    EXPECT_NEAR(g.searchWidth, c.search, 1e-9) << c.width;
    EXPECT_NEAR(g.leadingSpace, c.space, 1e-9) << c.width;
    EXPECT_NEAR(g.trailingSpace, c.space, 1e-9) << c.width;
    EXPECT_DOUBLE_EQ(g.add, 96);
    // The settings button ends kPadding from the right edge, whatever the width.
    EXPECT_NEAR(g.settings + TopBar::kButton + TopBar::kPadding, c.width, 1e-9) << "flush right";
    // The search field's centre is the midpoint between the add button's right edge and the sort
    // button's left edge. At 540 that is (96 + 28 + 456) / 2 = 290, and 187.08 + 205.84 / 2 = 290.
    EXPECT_NEAR(g.searchX + g.searchWidth / 2, (g.add + TopBar::kButton + g.sort) / 2, 1e-9) << "centred";
  }
}

TEST(PageTransitionShape, MovesAndFadesByDirectionAndNotAtAllWithReducedMotion) {
  // make() takes whether the move is forward, then whether motion is reduced. The incoming page
  // comes in from the side the move goes toward, and the outgoing page leaves toward the opposite
  // side.
  const PageTransition forward = PageTransition::make(true, false);
  EXPECT_EQ(forward.insertion.offset, QPointF(14, 3));
  EXPECT_EQ(forward.removal.offset, QPointF(-9, -2));
  EXPECT_TRUE(forward.insertion.fades && forward.removal.fades);
  const PageTransition backward = PageTransition::make(false, false);
  // Going backward mirrors only the x offsets. The small y offsets keep their sign.
  EXPECT_EQ(backward.insertion.offset, QPointF(-14, 3));
  EXPECT_EQ(backward.removal.offset, QPointF(9, -2));
  // With reduced motion the transition is the identity in both directions: no offset and no fade.
  EXPECT_TRUE(PageTransition::make(true, true).isIdentity());
  EXPECT_TRUE(PageTransition::make(false, true).isIdentity());
}

TEST_F(WindowTest, TopBarAt540PointsAndItsPlaceholdersOnOtherSections) {
  store("Bank", "me");
  MainWindow& w = showWindow();
  TopBar* bar = root().topBar();
  ASSERT_EQ(bar->width(), 540);
  EXPECT_EQ(bar->height(), 52);
  // Each 28-point button sits 12 below the top of the 52-tall bar, so it is vertically centred.
  EXPECT_EQ(bar->addButton()->geometry(), QRect(96, 12, 28, 28));
  EXPECT_EQ(bar->searchField()->geometry(), QRect(187, 12, 206, 28));  // 187.08 wide 205.84
  // 456 is the settings button's x of 496 less a 40-point step, which leaves a 12-point gap
  // between the two buttons.
  EXPECT_EQ(bar->sortButton()->geometry(), QRect(456, 12, 28, 28));
  EXPECT_EQ(bar->settingsButton()->geometry(), QRect(496, 12, 28, 28));
  ASSERT_NE(w.windowButtons(), nullptr);
  // The window buttons cover x from 16 to 96, so the add button starts exactly where they end.
  // They take the bar's full height.
  EXPECT_EQ(w.windowButtons()->geometry(), QRect(16, 0, 80, 52));

  EXPECT_EQ(bar->addButton()->accessibleName(), "Nieuw account");
  EXPECT_EQ(bar->settingsButton()->accessibleName(), "Instellingen");
  EXPECT_EQ(bar->searchField()->editor()->placeholderText(), "Zoek codes");
  EXPECT_EQ(bar->searchField()->editor()->accessibleName(), "Zoek dienst, account, label of code");

  // Search text and its clear button.
  EXPECT_FALSE(bar->searchField()->clearButton()->isVisible());
  // Typing goes straight into the root view's search text with no debounce: it is checked with no
  // drain in between.
  QTest::keyClicks(bar->searchField()->editor(), "ban");
  EXPECT_EQ(root().search(), "ban");
  EXPECT_TRUE(bar->searchField()->clearButton()->isVisible());

  // Outside the codes the settings button becomes a way back. The add and settings buttons keep
  // their places, while the search field and the sort button are hidden.
  QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(root().selection(), Section::settings);
  EXPECT_EQ(bar->addButton()->geometry(), QRect(96, 12, 28, 28));
  EXPECT_EQ(bar->settingsButton()->geometry(), QRect(496, 12, 28, 28));
  EXPECT_FALSE(bar->searchField()->isVisible());
  EXPECT_FALSE(bar->sortButton()->isVisible());
  EXPECT_EQ(bar->settingsButton()->accessibleName(), "Terug naar codes");
  EXPECT_EQ(bar->settingsButton()->toolTip(), "Terug naar codes");

  QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(root().selection(), Section::codes);
  // Settings back to codes is a backward move, which fits the direction rules tested in
  // SectionChangesAndTheirDirection.
  EXPECT_FALSE(root().navigationForward());
  EXPECT_EQ(bar->searchField()->text(), "ban") << "the search survives a visit to settings";
  // The clear button empties the search text and then hides itself.
  QTest::mouseClick(bar->searchField()->clearButton(), Qt::LeftButton);
  EXPECT_EQ(root().search(), "");
  EXPECT_FALSE(bar->searchField()->clearButton()->isVisible());

  // The drag area is the bar's background; the window buttons sit in it.
  EXPECT_EQ(bar->childAt(40, 26), nullptr);
  EXPECT_EQ(w.childAt(QPoint(20, 26))->parentWidget(), w.windowButtons());
}

TEST_F(WindowTest, AQuickWayBackToTheCodesKeepsTheSearchField) {
  // Resetting motionOff lets animations run in this test. The assertion then checks that the
  // desktop setting does not reduce motion anyway.
  motionOff.reset();
  ASSERT_FALSE(Motion::shared().reduceMotion()) << "the desktop has its animations switched off";
  showWindow();
  SearchField* field = root().topBar()->searchField();
  // Back to the codes while the field is still fading out, and away again mid-fade.
  const struct {
    std::vector<Section> sections;
    bool shown;
  } cases[] = {{{Section::settings, Section::codes}, true},
               {{Section::settings, Section::codes, Section::settings}, false},
               {{Section::agent, Section::codes}, true}};
  for (const auto& c : cases) {
    for (Section section : c.sections) {
      root().showSection(section);
      QTest::qWait(40);
    }
    // Long enough for every fade to have run to its end.
    QTest::qWait(Motion::durationMs(Motion::section) + 300);
    EXPECT_EQ(field->isVisible(), c.shown) << c.sections.size();
    // A null graphicsEffect means no opacity effect is left behind on the field.
    EXPECT_EQ(field->graphicsEffect(), nullptr) << "the field is left fully opaque or hidden";
    // Each pass ends back on the codes with the field visible, so the next case starts from the
    // same state.
    root().showSection(Section::codes);
    QTest::qWait(Motion::durationMs(Motion::section) + 300);
    EXPECT_TRUE(field->isVisible());
  }
}

TEST_F(WindowTest, TheTitleBarMovesTheWindowAndItsButtonsWork) {
  MainWindow& w = showWindow();
  // The fixture places the window at (40, 40). The drag arithmetic below depends on this starting
  // point.
  ASSERT_TRUE(waitUntil([&] { return w.pos() == QPoint(40, 40); }));
  // A drag on the bar's empty part between the add button and the search field.
  QWindow* handle = w.windowHandle();
  // x = 150 lies between the add button's right edge at 124 and the search field's left edge at
  // 187, on the empty bar.
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(150, 26));
  QTest::mouseMove(handle, QPoint(180, 46));
  // The pointer has not moved on the screen since: in window terms it is back at the start.
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(150, 26));
  // The drag is (180 − 150, 46 − 26) = (30, 20), so the window moves from (40, 40) to (70, 60).
  EXPECT_TRUE(waitUntil([&] { return w.pos() == QPoint(70, 60); })) << w.pos().x() << "," << w.pos().y();
  // Below the bar the background does not move it.
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(300, 600));
  QTest::mouseMove(handle, QPoint(330, 640));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(330, 640));
  drainEvents();
  EXPECT_EQ(w.pos(), QPoint(70, 60));

  // Zoom: the largest allowed size, and back.
  QTest::mouseClick(w.windowButtons()->button(WindowButtons::zoom), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return w.size() == QSize(560, 1000); })) << w.width() << "x" << w.height();
  QTest::mouseClick(w.windowButtons()->button(WindowButtons::zoom), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return w.size() == QSize(540, 700); }));
  EXPECT_EQ(w.windowButtons()->button(WindowButtons::close)->accessibleName(), "Sluit venster");
}

TEST_F(WindowTest, SectionChangesAndTheirDirection) {
  MainWindow& w = showWindow();
  (void)w;
  // to is the section shown next; forward is the direction the root view reports for that move.
  // The steps agree with an order of codes, then settings, then agent, where moving later in that
  // order is forward.
  const struct {
    Section to;
    bool forward;
  } steps[] = {{Section::agent, true}, {Section::settings, false}, {Section::agent, true}, {Section::codes, false},
               {Section::settings, true}};
  for (const auto& step : steps) {
    root().showSection(step.to);
    EXPECT_EQ(root().selection(), step.to);
    EXPECT_EQ(root().navigationForward(), step.forward);
    // Only the page of the selected section is visible; the other two are hidden.
    for (Section s : {Section::codes, Section::settings, Section::agent}) {
      EXPECT_EQ(root().page(s)->isVisible(), s == step.to) << sectionRawValue(s).toStdString();
    }
  }
  // The section already shown: nothing changes, not even an open sort menu.
  root().setShowingSortOptions(true);
  // The spy counts selectionChanged from here on, to show that selecting the current section emits
  // nothing.
  QSignalSpy changes(&root(), &RootView::selectionChanged);
  root().showSection(Section::settings);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(root().showingSortOptions());
  root().showSection(Section::codes);
  // A real section change closes the sort menu, unlike the no-op just before it.
  EXPECT_FALSE(root().showingSortOptions()) << "a section change closes the sort menu";
}

// ---------------------------------------------------------------------------
// Heading

TEST_F(WindowTest, HeadingCountsTheListedCodes) {
  store("Bank", "me");
  store("Mail", "me");
  store("Git", "dev");
  MainWindow& w = showWindow();
  (void)w;
  HeadingRow* heading = root().headingRow();
  // search is the text put into the search field; count and label are the heading's expected count
  // text and accessible name. The count follows the filtered list, not the number stored.
  const struct {
    QString search;
    QString count;
    QString label;
  } cases[] = {
      {"", "3 sleutels", "Pelmora, 3 sleutels"},
      {"bank", "1 sleutel", "Pelmora, 1 sleutel"},
      {"nothing like it", "0 sleutels", "Pelmora, 0 sleutels"},
  };
  for (const auto& c : cases) {
    root().setSearch(c.search);
    EXPECT_EQ(heading->countText(), c.count) << c.search.toStdString();
    EXPECT_EQ(heading->accessibleName(), c.label);
  }
  // After the last case the search matches nothing, so the count is the translation's plural form
  // for zero.
  EXPECT_EQ(heading->countText(), L10n::tr("keys.count.other", 0));
  root().showSection(Section::settings);
  EXPECT_EQ(heading->countText(), "");
  EXPECT_EQ(heading->accessibleName(), "Pelmora");
  // Away from the codes the heading loses its count and shrinks below 40.
  EXPECT_LT(heading->height(), 40) << "small away from the codes";
  root().showSection(Section::codes);
  const QFontMetricsF large(FontLoader::monospaceFont(HeadingRow::kCodesFontSize, QFont::Medium));
  // Back on the codes, the height is the top padding plus the large monospace font's line height,
  // rounded up.
  EXPECT_EQ(heading->height(), HeadingRow::kCodesTopPadding + int(std::ceil(large.ascent() + large.descent())));

  // Switching the language to English updates the texts already shown, once the search refreshes
  // the count.
  Preferences::standard().setLanguage(QStringLiteral("en"));
  root().setSearch("");
  EXPECT_EQ(heading->countText(), "3 keys");
  EXPECT_EQ(root().topBar()->addButton()->accessibleName(), "New account");
}

// ---------------------------------------------------------------------------
// Sort menu

TEST_F(WindowTest, SortMenuShowsAndStoresTheMode) {
  store("zeta", "b");
  // An empty issuer makes the label the bare name, "Alpha", as the order checked below shows.
  store("", "Alpha");
  store("Mid", "a");
  // The stored mode is "Service" with a capital, which matches no mode. The button therefore reads
  // as manual, and picking a mode later stores "service".
  Preferences::standard().setCodeSortMode(QStringLiteral("Service"));  // not a mode: manual
  MainWindow& w = showWindow();
  (void)w;
  TopBar* bar = root().topBar();
  CircleButton* sort = bar->sortButton();
  EXPECT_EQ(sort->accessibleValue(), "Handmatig");

  QTest::mouseClick(sort, Qt::LeftButton);
  drainEvents();
  ASSERT_TRUE(root().showingSortOptions());
  PopupPanel* menu = bar->sortMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // The sort button stays filled for as long as the menu is open, not only while the pointer is
  // over it.
  EXPECT_TRUE(sort->isFilled()) << "filled while open, wherever the pointer is";
  EXPECT_EQ(menu->panel()->width(), TopBar::kSortMenuWidth);
  // The menu's top edge is compared to the button's bottom edge in global coordinates, allowing
  // one pixel.
  EXPECT_GT(menu->mapToGlobal(QPoint(0, 0)).y(), sort->mapToGlobal(QPoint(0, sort->height())).y() - 1)
      << "opens below the button";
  const auto heading = menu->panel()->findChildren<QLabel*>();
  ASSERT_EQ(heading.size(), 1);
  EXPECT_EQ(heading[0]->text(), "SORTEREN OP");
  const auto rows = menu->panel()->findChildren<AppPlainButton*>();
  // The four rows come in the order manual, category, service, account. rows[2] is the service
  // mode.
  ASSERT_EQ(rows.size(), 4);
  QStringList titles;
  for (auto* row : rows) titles << row->text();
  EXPECT_EQ(titles, QStringList({"Handmatig", "Categorie", "Dienst", "Account"}));
  QAccessible::State state;
  // The accessible state of the first row carries the check mark as selected.
  rows[0]->addAccessibleState(state);
  EXPECT_TRUE(state.selected) << "the check mark stands at manual";
  save(menu->grab().toImage(), "main-window-sort-menu.png");

  QTest::mouseClick(rows[2], Qt::LeftButton);
  drainEvents();
  EXPECT_EQ(Preferences::standard().codeSortMode(), "service");
  EXPECT_FALSE(root().showingSortOptions());
  // The menu is deleted later, so its pointer in the bar is polled until it is null.
  EXPECT_TRUE(waitUntil([&] { return bar->sortMenu() == nullptr; }));
  EXPECT_EQ(sort->accessibleValue(), "Dienst");
  std::vector<std::string> order;
  for (const auto& account : root().filtered()) order.push_back(account.label());
  // Sorting by service puts the account with an empty issuer first, then "Mid" before "zeta".
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Mid: a", "zeta: b"}));

  // Pressing the button again while open closes the menu.
  QTest::mouseClick(sort, Qt::LeftButton);
  drainEvents();
  // A second press opens the menu again, and setShowingSortOptions(false) closes it. Once closed,
  // the button is no longer filled.
  ASSERT_TRUE(root().showingSortOptions());
  root().setShowingSortOptions(false);
  EXPECT_TRUE(waitUntil([&] { return bar->sortMenu() == nullptr; }));
  EXPECT_FALSE(sort->isFilled());
}

// ---------------------------------------------------------------------------
// Ctrl+N

TEST_F(WindowTest, ControlNOpensTheEditorForANewAccountFromAnySection) {
  MainWindow& w = showWindow();
  // Ctrl+N goes through the window handle, so the window must be active for the shortcut to reach
  // it.
  ASSERT_TRUE(activate(w));
  root().showSection(Section::settings);

  // Pressed on the settings page, it also switches to the codes, as the next check shows.
  QTest::keyClick(w.windowHandle(), Qt::Key_N, Qt::ControlModifier);
  drainEvents();
  EXPECT_EQ(root().selection(), Section::codes);
  ASSERT_TRUE(root().editor());
  // An editor request without an account means a new account, not an edit.
  EXPECT_FALSE(root().editor()->account);
  EditorSheet* sheet = root().sheets()->editorSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  const UUID first = root().editor()->id;
  // The sheet keeps the id of the request it was opened for. A later Ctrl+N checks that the id
  // changes.
  EXPECT_EQ(sheet->requestID(), first);

  // The editor's "Annuleer" closes it, which clears the request.
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
  drainEvents();
  // Cancel clears the root view's editor request, and the sheet hides with it.
  EXPECT_FALSE(root().editor());
  EXPECT_FALSE(sheet->isVisible());

  // On the codes page it only opens the sheet, anew each time.
  ASSERT_TRUE(activate(w));
  QTest::keyClick(w.windowHandle(), Qt::Key_N, Qt::ControlModifier);
  drainEvents();
  ASSERT_TRUE(root().editor());
  // Each Ctrl+N makes a new request with a new id, even on the codes page.
  EXPECT_NE(root().editor()->id, first);
  EXPECT_EQ(root().selection(), Section::codes);
  ASSERT_NE(root().sheets()->editorSheet(), nullptr);
  EXPECT_TRUE(root().sheets()->editorSheet()->isVisible());
  // Escape is the platform's dismissal of the editor sheet.
  QTest::keyClick(root().sheets()->editorSheet(), Qt::Key_Escape);
  drainEvents();
  EXPECT_FALSE(root().editor());
}

TEST_F(WindowTest, TheEditorSheetTakesALinkOnReturnAndSavesOnlyFromOutsideTheField) {
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));
  EditorSheet* sheet = openNewAccountSheet(root());
  ASSERT_NE(sheet, nullptr);
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  // The sheet is two points wider than the editor, one hairline on each side.
  EXPECT_EQ(sheet->width(), AccountEditor::kWidth + 2) << "the editor and the sheet's hairline edge";
  save(screenshot(&w), "main-window-editor-sheet.png");

  enterLink(editor, "otpauth://totp/Bank:me?secret=JBFHX9CSUMMI2IFV");
  // Return in the link field keeps the sheet open and saves nothing. It only fills the editor
  // state from the parsed link.
  EXPECT_TRUE(sheet->isVisible()) << "Return in the link field only recognises the link";
  EXPECT_TRUE(model->accounts().empty());
  EXPECT_TRUE(editor->state().parsedLink());

  // Return on the sheet, away from the link field, saves the account and closes the sheet.
  QTest::keyClick(sheet, Qt::Key_Return);
  drainEvents();
  EXPECT_FALSE(root().editor());
  EXPECT_FALSE(sheet->isVisible());
  ASSERT_EQ(model->accounts().size(), 1u);
  // The saved label joins issuer and name with ": ".
  EXPECT_EQ(model->accounts().front().label(), "Bank: me");
}

TEST_F(WindowTest, EditingAnAccountFromTheWindowKeepsItsLabelUnderTheNewIdentity) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  // No existing id, so this creates a new label named "Werk". The label is then assigned to the
  // stored account, so the editor has a label to show.
  ASSERT_TRUE(model->saveLabel(std::nullopt, "Werk", LabelColor::blue()));
  const UUID label = model->labels().front().id;
  model->setLabel(label, account.id);
  ASSERT_TRUE(activate(w));

  root().editAccount(account);
  drainEvents();
  EditorSheet* sheet = root().sheets()->editorSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->titleText()->text(), "Account bewerken.");
  EXPECT_TRUE(editor->labelRowShown());
  EXPECT_EQ(editor->state().selectedLabelID(), label);
  QLineEdit* name = editor->manualSection()->nameField();
  EXPECT_EQ(name->text(), "me");
  // When editing, the stored key is not put back into the secret field; the field stays empty.
  EXPECT_TRUE(editor->manualSection()->secretField()->text().isEmpty());
  // One screenshot for each appearance, with the sheet open. Light is restored after the loop.
  for (const char* appearance : {"light", "dark"}) {
    Preferences::standard().setAppearance(QString::fromLatin1(appearance));
    drainEvents();
    save(screenshot(&w), std::string("main-window-editor-edit-") + appearance + ".png");
  }
  Preferences::standard().setAppearance(QStringLiteral("light"));

  // A new name is a new identity: the model stores it under a new id, and the
  // label goes with it. Return in the field saves (the key stays as stored).
  name->setFocus(Qt::OtherFocusReason);
  name->selectAll();
  QTest::keyClicks(name, "ik@example.org");
  QTest::keyClick(name, Qt::Key_Return);
  drainEvents();
  EXPECT_FALSE(root().editor());
  EXPECT_FALSE(sheet->isVisible());
  ASSERT_EQ(model->accounts().size(), 1u);
  const OTPAccount& saved = model->accounts().front();
  EXPECT_EQ(saved.label(), "Bank: ik@example.org");
  EXPECT_EQ(saved.secret, account.secret);
  // A renamed account is stored under a new id, and the old id is gone, since there is still
  // exactly one account.
  EXPECT_NE(saved.id, account.id);
  const auto& assignments = model->labelAssignments();
  ASSERT_EQ(assignments.size(), 1u);
  // Label assignments are keyed by the account id's string form. The single assignment now points
  // at the new id and keeps the same label.
  EXPECT_EQ(assignments.begin()->first, QString::fromStdString(saved.id.uuidString()));
  EXPECT_EQ(assignments.begin()->second, label);
}

// A label of 70 characters: the card's label submenu and the editor's label
// list stay inside the window they open from, the name cut short in them.
TEST_F(WindowTest, ListsWithALongLabelNameStayInsideTheirWindow) {
  const OTPAccount account = store("Bank", "me");
  MainWindow& w = showWindow();
  // left(70) cuts the text to 70 characters; the assertion after it makes sure the length really
  // is 70.
  const QString name = QString(QStringLiteral("Gedeelde sleutels van het team voor de productieomgeving en de backups"))
                           .left(70);
  ASSERT_EQ(name.size(), 70);
  ASSERT_TRUE(model->saveLabel(std::nullopt, name, LabelColor::blue()));
  drainEvents();
  // A list counts as inside when its global rectangle lies wholly within the window's global
  // rectangle.
  const auto inside = [](QWidget* list, QWidget* window) {
    const QRect shown(list->mapToGlobal(QPoint(0, 0)), list->size());
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown);
  };
  // Finds the list row whose accessible label is the full 70-character name. The visible text may
  // be cut short, but the accessible label is not.
  const auto labelRowOf = [&](PopupPanel* list) -> AppPlainButton* {
    for (AppPlainButton* row : list->panel()->findChildren<AppPlainButton*>()) {
      if (row->accessibleLabel() == name) return row;
    }
    return nullptr;
  };

  ASSERT_TRUE(activate(w));
  auto* codes = qobject_cast<CodesPage*>(root().page(Section::codes));
  ASSERT_NE(codes, nullptr);
  CodeCard* card = codes->card(account.id);
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->optionsButton(), Qt::LeftButton);
  PopupPanel* menu = card->optionsMenu()->list();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // Row 1 of the card's options menu opens the label submenu. It is clicked at its centre.
  AppPlainButton* labelEntry = CodeOptionsMenu::rows(menu)[1];
  QTest::mouseClick(labelEntry, Qt::LeftButton, {}, labelEntry->rect().center());
  PopupPanel* submenu = card->optionsMenu()->submenuList();
  ASSERT_NE(submenu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
  EXPECT_TRUE(inside(submenu->panel(), &w)) << "submenu " << submenu->panel()->width() << " wide";
  const QRect menuShown(menu->panel()->mapToGlobal(QPoint(0, 0)), menu->panel()->size());
  const QRect submenuShown(submenu->panel()->mapToGlobal(QPoint(0, 0)), submenu->panel()->size());
  // The submenu must stand beside the options menu rather than over it, yet still within the
  // window.
  EXPECT_FALSE(menuShown.intersects(submenuShown)) << "beside the menu, not over it";
  ASSERT_NE(labelRowOf(submenu), nullptr);
  {
    QImage shot = screenshot(&w);
    QPainter painter(&shot);
    // The popups are separate top-level windows that a grab of the main window does not include.
    // Each is painted into the shot at its offset from the window's top-left corner.
    for (PopupPanel* list : {menu, submenu}) painter.drawPixmap(list->geometry().topLeft() - w.geometry().topLeft(), list->grab());
    painter.end();
    save(shot, "main-window-card-label-submenu-long-name.png");
  }
  // The options menu is closed before the editor opens, so that no popup from the card stays on
  // screen.
  card->optionsMenu()->close();
  drainEvents();

  ASSERT_TRUE(activate(w));
  root().editAccount(account);
  drainEvents();
  EditorSheet* sheet = root().sheets()->editorSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->labelRowShown());
  // Expanding the label select opens its list as a popup, which must stay within the sheet rather
  // than the window.
  editor->labelSelect()->setExpanded(true);
  PopupPanel* list = editor->labelSelect()->list();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  EXPECT_TRUE(inside(list->panel(), sheet)) << "label list " << list->panel()->width() << " wide";
  ASSERT_NE(labelRowOf(list), nullptr);
  {
    QImage shot = screenshot(&w);
    QPainter painter(&shot);
    painter.drawPixmap(list->geometry().topLeft() - w.geometry().topLeft(), list->grab());
    painter.end();
    save(shot, "main-window-editor-label-list-long-name.png");
  }
  editor->labelSelect()->setExpanded(false);
}

// ---------------------------------------------------------------------------
// Approval sheet

TEST_F(WindowTest, ApprovalSheetAnswersOnlyThroughItsButtonsAndShowsTheNextRequest) {
  // The third argument stores the account so that agent requests for it need approval; each
  // request therefore brings up the sheet.
  const OTPAccount account = store("Bank", "me", true);
  MainWindow& w = showWindow();
  // The first agent's name has three spaces in a row. The question shown collapses them to one,
  // while the model keeps the raw name.
  const auto first = pair("Eerste   agent", account);
  const auto second = pair("Tweede agent", account);
  const UUID session = sessionID();

  auto r1 = requestCode(first, account, session, "een");
  ASSERT_TRUE(waitForApproval("Eerste   agent"));
  auto r2 = requestCode(second, account, session, "twee");
  // The second request waits in the model's queue behind the first.
  QTest::qWait(300);
  drainEvents();

  ApprovalSheet* sheet = root().sheets()->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(sheet->question(), L10n::tr("approval.agent.question", "Eerste agent", "Bank: me"))
      << "the name is cleaned for display";
  EXPECT_EQ(sheet->denyButton()->text(), "Weiger");
  EXPECT_EQ(sheet->allowButton()->text(), "Sta één keer toe");
  // Neither button is a default or auto-default button, so Return and Enter cannot answer the
  // request by accident.
  for (QPushButton* button : {sheet->denyButton(), sheet->allowButton()}) {
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
  }
  EXPECT_EQ(sheet->width(), ApprovalSheet::kWidth);
  // The sheet is centred horizontally on the main window.
  EXPECT_EQ(sheet->geometry().center().x(), w.geometry().center().x());

  // Nothing but an answer leaves the sheet.
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(sheet, Qt::Key(key));
    drainEvents();
    EXPECT_TRUE(sheet->isVisible()) << key;
  }
  // Neither close() nor reject() dismisses it: only the two buttons answer.
  sheet->close();
  sheet->reject();
  drainEvents();
  EXPECT_TRUE(sheet->isVisible());
  ASSERT_TRUE(model->activeApproval());
  EXPECT_EQ(model->activeApproval()->agentName, "Eerste   agent");
  EXPECT_FALSE(finished(r1));

  QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
  // The reply comes from a request future, so the test waits for it with a 20-second cap.
  ASSERT_EQ(r1.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Reply denied = r1.get();
  // A denial answers 403 with the error "approval_denied".
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body.value("error", ""), "approval_denied");

  // The next request follows at once, in the same sheet.
  drainEvents();
  ASSERT_TRUE(model->activeApproval());
  EXPECT_EQ(model->activeApproval()->agentName, "Tweede agent");
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->question(), L10n::tr("approval.agent.question", "Tweede agent", "Bank: me"));
  // The sheet is not rebuilt. The same sheet now shows the second request, and its shown id
  // matches the model's active approval.
  EXPECT_EQ(sheet->shownRequest(), model->activeApproval()->id);

  QTest::mouseClick(sheet->allowButton(), Qt::LeftButton);
  ASSERT_EQ(r2.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Reply allowed = r2.get();
  EXPECT_EQ(allowed.status, 200);
  // An allowed request answers 200 with a six-character code.
  EXPECT_EQ(allowed.body.value("otp", "").size(), 6u);
  // With no request left the sheet hides itself.
  EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << "no request left: the sheet closes";
  EXPECT_FALSE(model->activeApproval());

  // A press with no request on screen does nothing.
  sheet->allowButton()->click();
  EXPECT_FALSE(model->activeApproval());
}

TEST_F(WindowTest, ApprovalQuestionShowsALongUnbrokenNameWhole) {
  const OTPAccount account = store("Bank", "first.last.department@very-long-company-domain.example", true);
  showWindow();
  // 60 'W' characters with no spaces, so word wrap has no natural place to break the name.
  const std::string name(60, 'W');
  const auto agent = pair(name, account);
  auto reply = requestCode(agent, account, sessionID(), "lang");
  ASSERT_TRUE(waitForApproval(name));
  drainEvents();

  ApprovalSheet* sheet = root().sheets()->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(sheet->question(), L10n::tr("approval.agent.question", QString::fromStdString(name),
                                        "Bank: first.last.department@very-long-company-domain.example"));
  // Every line of the shown question fits the label: nothing runs past the edge.
  const QLabel* label = sheet->questionLabel();
  // Measures the label's text with word wrap at the label's width and an unbounded height. The
  // result must fit in both dimensions.
  const QRectF shown = QFontMetricsF(label->font())
                           .boundingRect(QRectF(0, 0, label->width(), 1e6), Qt::TextWordWrap, label->text());
  EXPECT_LE(shown.width(), label->width());
  EXPECT_LE(shown.height(), label->height());
  QString visible = label->text();
  // The label holds zero-width spaces (U+200B) as break points. Without them it reads exactly as
  // the question.
  visible.remove(QChar(0x200B));
  EXPECT_EQ(visible, sheet->question());

  // The request is denied so that its reply finishes before the fixture tears down.
  QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(WindowTest, ApprovalButtonsAnswerTheRequestActiveAtThePress) {
  // Approvals run out after 5 seconds in this test, so the first request expires while it is still
  // shown.
  approvalTimeout = std::chrono::milliseconds(5000);
  const OTPAccount account = store("Bank", "me", true);
  showWindow();
  const auto agent = pair("Agent", account);
  const auto other = pair("Ander", account);
  const UUID session = sessionID();

  auto r1 = requestCode(agent, account, session, "een");
  ASSERT_TRUE(waitForApproval("Agent"));
  // Queued a while later, so that it is still waiting when the first one runs out.
  QTest::qWait(3000);
  auto r2 = requestCode(other, account, session, "twee");
  ApprovalSheet* sheet = root().sheets()->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  // The id shown before the timeout, kept to show that the sheet changes request without being
  // closed.
  const UUID firstShown = *sheet->shownRequest();

  // The first request runs out; the queued one takes its place in the sheet.
  ASSERT_EQ(r1.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // An expired approval also answers 403.
  EXPECT_EQ(r1.get().status, 403);
  ASSERT_TRUE(waitForApproval("Ander"));
  drainEvents();
  EXPECT_NE(*sheet->shownRequest(), firstShown);
  EXPECT_TRUE(sheet->isVisible());

  // The press answers whichever request is active at that moment, here the second. It gets 200.
  QTest::mouseClick(sheet->allowButton(), Qt::LeftButton);
  ASSERT_EQ(r2.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(r2.get().status, 200);
}

// ---------------------------------------------------------------------------
// Delete confirmation and error alert

TEST_F(WindowTest, DeleteConfirmationDeletesOnlyOnItsDestructiveButton) {
  const OTPAccount bank = store("Bank", "me");
  MainWindow& w = showWindow();

  // Return, Escape and cancel each leave the account alone.
  for (const char* way : {"return", "escape", "cancel"}) {
    root().setDeleteCandidate(bank);
    DeleteConfirmation* dialog = root().sheets()->deleteConfirmation();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->title(), "Bank: me verwijderen?");
    EXPECT_EQ(dialog->cancelButton()->text(), "Annuleer");
    EXPECT_EQ(dialog->deleteButton()->text(), "Verwijder account");
    // The delete button is never default, so Return falls to the cancel path.
    EXPECT_FALSE(dialog->deleteButton()->isDefault());
    EXPECT_FALSE(dialog->deleteButton()->autoDefault());
    if (std::string(way) == "return") QTest::keyClick(dialog, Qt::Key_Return);
    if (std::string(way) == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
    if (std::string(way) == "cancel") QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(root().deleteCandidate()) << way;
    EXPECT_FALSE(dialog->isVisible()) << way;
    EXPECT_EQ(authenticator.prompts(), 0u) << way;
  }

  // Without a candidate the question still reads as one, about "this account".
  {
    // A confirmation built directly without a candidate, to check its fallback title; it is
    // destroyed at the end of the block.
    DeleteConfirmation empty(root(), &w);
    EXPECT_EQ(empty.title(), "Dit account verwijderen?");
  }

  root().setDeleteCandidate(bank);
  DeleteConfirmation* dialog = root().sheets()->deleteConfirmation();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  drainEvents();
  EXPECT_FALSE(root().deleteCandidate());
  EXPECT_FALSE(dialog->isVisible());
  // The delete button only asks. The model requests the owner's authentication, and the account
  // stays until answer(true).
  ASSERT_EQ(authenticator.prompts(), 1u) << "the model asks for the owner first";
  authenticator.answer(true);
  drainEvents();
  EXPECT_TRUE(model->accounts().empty());
  // Removed from both the model and the vault.
  EXPECT_FALSE(vault.account(bank.id));
}

TEST_F(WindowTest, ErrorAlertShowsTheMessageTranslatedWhereItCanAndClears) {
  showWindow();
  // The message contains format-like sequences ("%@", "100%"). It must be shown verbatim, not
  // passed through any formatting.
  model->setErrorMessage(QStringLiteral("De sleutel ontbreekt (%@ 100%)"));
  drainEvents();
  ErrorAlert* alert = root().sheets()->errorAlert();
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  // The title comes from the translations, while the message is the model's text.
  EXPECT_EQ(alert->title(), "Er ging iets mis");
  EXPECT_EQ(alert->message(), "De sleutel ontbreekt (%@ 100%)") << "shown as stored, never as a format";
  EXPECT_EQ(alert->okButton()->text(), "OK");
  QTest::mouseClick(alert->okButton(), Qt::LeftButton);
  drainEvents();
  // OK clears the model's error message, and the alert hides with it.
  EXPECT_FALSE(model->errorMessage());
  EXPECT_FALSE(alert->isVisible());

  Preferences::standard().setLanguage(QStringLiteral("en"));
  // With English chosen, a message that has a translation is shown translated. Its title follows
  // the language too.
  model->setErrorMessage(QStringLiteral("Account verwijderd"));
  drainEvents();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  EXPECT_EQ(alert->title(), "Something went wrong");
  EXPECT_EQ(alert->message(), "Account deleted");
  // Escape answers the alert just as OK does.
  QTest::keyClick(alert, Qt::Key_Escape);
  drainEvents();
  EXPECT_FALSE(model->errorMessage());

  // The model clears it itself: the alert goes too.
  model->setErrorMessage(QStringLiteral("x"));
  drainEvents();
  ASSERT_TRUE(alert->isVisible());
  model->setErrorMessage(std::nullopt);
  drainEvents();
  EXPECT_FALSE(alert->isVisible());
}

// A failed save from the editor sheet: the alert comes over the sheet and
// stays there, takes the clicks until it is answered, and then the sheet,
// still holding what was typed, takes them again.
TEST_F(WindowTest, AnAlertFromTheEditorSheetStaysOnTopUntilAnswered) {
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));
  EditorSheet* sheet = openNewAccountSheet(root());
  ASSERT_NE(sheet, nullptr);
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  enterLink(editor, "otpauth://totp/Locked:lk?secret=KRSXG5CL");
  ASSERT_TRUE(editor->state().parsedLink());

  // Every keychain call now fails as if interaction were not allowed, so the save from the editor
  // fails and raises the error alert.
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  // Clicks at the button's centre through its top-level window handle, not on the widget, so the
  // click goes through the window the way a real one does. A window blocked by the alert then does
  // not take it.
  const auto clickThroughItsWindow = [](QWidget* button) {
    QWidget* window = button->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
    drainEvents();
  };
  clickThroughItsWindow(editor->primaryButton());
  ErrorAlert* alert = root().sheets()->errorAlert();
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  // The window's activation settles over a few turns; the alert must outlast them all.
  QTest::qWait(150);
  drainEvents();
  const QPoint ok = alert->okButton()->mapToGlobal(alert->okButton()->rect().center());
  // The window at the OK button's screen point, as the display reports it, is the alert's.
  EXPECT_EQ(uitest::windowAt(ok), alert->winId()) << "the alert is drawn over the sheet";
  const auto order = uitest::stackingOrder();
  // The position in the stacking order; a larger position means nearer the top. Alert over sheet
  // over main window is required.
  const auto at = [&](WId id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_GT(at(alert->winId()), at(sheet->winId()));
  EXPECT_GT(at(sheet->winId()), at(w.winId()));
  save(screenshot(&w), "main-window-editor-save-failed.png");

  // The sheet waits for the answer; the alert's button gives it.
  clickThroughItsWindow(editor->cancelButton());
  EXPECT_TRUE(root().editor()) << "the editor takes no click while the alert asks";
  clickThroughItsWindow(alert->okButton());
  EXPECT_FALSE(model->errorMessage());
  EXPECT_FALSE(alert->isVisible());
  EXPECT_TRUE(sheet->isVisible());
  ASSERT_TRUE(root().editor());
  // Answering the alert leaves the editor's parsed link in place and nothing saved.
  EXPECT_TRUE(editor->state().parsedLink()) << "nothing typed is lost";
  EXPECT_TRUE(model->accounts().empty());

  keychain->clearFaults();
  // The sheet may be deleted once the editor closes. The guarded pointer lets the final check pass
  // both when it is deleted and when it is only hidden.
  QPointer<EditorSheet> shown(sheet);
  clickThroughItsWindow(editor->cancelButton());
  EXPECT_FALSE(root().editor());
  EXPECT_TRUE(!shown || !shown->isVisible());
}

// ---------------------------------------------------------------------------
// Where the sheets stand and who has the keys

std::string describe(const QRect& r) {
  // Formats a rectangle as "WxH at x,y", so that mismatched geometries show readably in failure
  // messages.
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
         std::to_string(r.y());
}

// Counts the moves and resizes of the application's sheets and alerts that
// come after they were shown: a window manager takes a window over where it
// was mapped, and one moved or resized while it does so can stay where it
// was first made.
class MovesAfterShowing : public QObject {
 public:
  // Installed on the whole application, so it sees the events of every dialog without knowing them
  // in advance. The destructor removes it again.
  MovesAfterShowing() { qApp->installEventFilter(this); }
  ~MovesAfterShowing() override { qApp->removeEventFilter(this); }
  // Zero for a widget never seen.
  int of(QWidget* sheet) const { return counts_.value(sheet); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only QDialog windows are counted; any other object is passed through untouched.
    auto* widget = qobject_cast<QDialog*>(watched);
    if (!widget) return false;
    // Each Show resets the count, so only moves and resizes after the latest show are counted.
    if (event->type() == QEvent::Show) counts_[widget] = 0;
    // Move and Resize events that arrive while the dialog is already visible count as changes made
    // after showing.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && widget->isVisible()) ++counts_[widget];
    // Always returns false, so it only observes and never swallows an event.
    return false;
  }

 private:
  QHash<QWidget*, int> counts_;
};

// Under a window manager every sheet comes where it belongs over the window,
// as the X server shows it, and in its place and at its size from the moment
// it is mapped. The window stands where the manager put it, as the
// application's own does. The first sheet after a start is the one that the
// window manager could leave at the screen's corner (depending on how the two
// take turns, it did so in two starts of three): a few starts, then.
TEST_F(WindowTest, UnderAWindowManagerTheSheetsOpenOverTheWindow) {
  uitest::WindowManager manager;
  // The helper starts a real window manager on the test display; the test stops if it did not
  // start.
  ASSERT_TRUE(manager.running()) << manager.error();
  const OTPAccount bank = store("Bank", "me");
  // A fresh model; each pass below builds a new main window on it.
  makeModel();
  const MovesAfterShowing moves;
  // Waits for exposure, gives the manager 50 ms, and requires that nothing moved or resized the
  // sheet since it was shown. It then returns the sheet's geometry as the X server reports it.
  const auto shown = [&moves](QWidget* sheet) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::qWait(50);
    drainEvents();
    EXPECT_EQ(moves.of(sheet), 0) << sheet->objectName().toStdString() << " was moved or resized once shown";
    return describe(uitest::screenGeometry(*sheet));
  };
  // Five starts, each with a new main window, since the misplacement only showed up on some
  // starts.
  for (int start = 1; start <= 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    window = std::make_unique<MainWindow>(*model, RootView::defaultPages(), true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    drainEvents();
    const QRect frame = uitest::screenGeometry(*window);
    // The frame as the manager placed it must have the default size; only its position is taken
    // from the manager.
    ASSERT_EQ(frame.size(), MainWindow::kDefaultSize);
    // Centred horizontally on the frame and kTopOffset below its top. For example, a 400-wide
    // sheet over a 540-wide frame at x = 100 would stand at x = 100 + 70 = 170.
    const auto overTheWindow = [&](QWidget* sheet) {
      return describe(QRect(frame.x() + (frame.width() - sheet->width()) / 2, frame.y() + SheetDialog::kTopOffset,
                            sheet->width(), sheet->height()));
    };

    EditorSheet* sheet = openNewAccountSheet(root());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(shown(sheet), overTheWindow(sheet)) << "the editor sheet";
    auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
    ASSERT_NE(editor, nullptr);

    // The editor's own alert stands over the sheet.
    editor->change([](AccountEditorState& state) { state.acceptPayload(QStringLiteral("geen link")); });
    QRWarningAlert* warning = editor->qrAlert();
    ASSERT_NE(warning, nullptr);
    const QRect at = uitest::screenGeometry(*sheet);
    EXPECT_EQ(shown(warning), describe(QRect(at.x() + (at.width() - warning->width()) / 2,
                                             at.y() + QRWarningAlert::kTopOffset, warning->width(), warning->height())))
        << "the QR warning";
    // The whole screen, as the window manager shows it.
    if (start == 1) save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "main-window-sheets-openbox.png");
    // Answered directly, so that the error alert that follows is the only dialog over the sheet.
    warning->done(QDialog::Accepted);
    drainEvents();

    model->setErrorMessage(QStringLiteral("Er ging iets mis"));
    drainEvents();
    EXPECT_EQ(shown(root().sheets()->errorAlert()), overTheWindow(root().sheets()->errorAlert())) << "the error alert";
    model->setErrorMessage(std::nullopt);
    // The editor is closed before the delete confirmation, so that the confirmation stands over
    // the bare window.
    root().setEditor(std::nullopt);
    drainEvents();

    root().setDeleteCandidate(bank);
    drainEvents();
    EXPECT_EQ(shown(root().sheets()->deleteConfirmation()), overTheWindow(root().sheets()->deleteConfirmation()))
        << "the delete confirmation";
    // Cleared so that the next start begins with no sheet open.
    root().setDeleteCandidate(std::nullopt);
    drainEvents();
  }
}

// Without a window manager nothing but the application hands the keyboard to
// a window: an alert over the editor sheet (the model's error alert, or the
// editor's QR warning) takes the keys when it comes, and gives them back to the
// sheet once answered. The keys go where the X server sends them.
TEST_F(WindowTest, AnAlertOverTheEditorSheetTakesTheKeysAndGivesThemBack) {
  MainWindow& w = showWindow();
  ASSERT_TRUE(activate(w));
  EditorSheet* sheet = openNewAccountSheet(root());
  ASSERT_NE(sheet, nullptr);
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  // Polls until the X server reports this window's id as the focused one.
  const auto hasTheKeys = [](QWidget* window) {
    return waitUntil([&] { return uitest::focusedWindow() == window->winId(); });
  };
  ASSERT_TRUE(hasTheKeys(sheet));

  enterLink(editor, "otpauth://totp/Locked:lk?secret=KRSXG5CL");
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  // The click goes straight to the button, so the failed save brings up the alert.
  QTest::mouseClick(editor->primaryButton(), Qt::LeftButton);
  drainEvents();
  ErrorAlert* alert = root().sheets()->errorAlert();
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  EXPECT_TRUE(hasTheKeys(alert)) << "the error alert";
  // typeKey sends the key through the display server, so it reaches whichever window has the
  // keyboard there.
  ASSERT_TRUE(uitest::typeKey(Qt::Key_Return));
  drainEvents();
  EXPECT_FALSE(model->errorMessage()) << "Return answers the alert";
  EXPECT_FALSE(alert->isVisible());
  keychain->clearFaults();
  // Once the alert is answered, the keyboard goes back to the sheet.
  EXPECT_TRUE(hasTheKeys(sheet)) << "back with the sheet after the error alert";

  editor->change([](AccountEditorState& state) { state.acceptPayload(QStringLiteral("geen link")); });
  QRWarningAlert* warning = editor->qrAlert();
  ASSERT_NE(warning, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(warning));
  EXPECT_TRUE(hasTheKeys(warning)) << "the QR warning";
  // Escape sent through the display server answers the warning. The editor stays open behind it.
  ASSERT_TRUE(uitest::typeKey(Qt::Key_Escape));
  drainEvents();
  EXPECT_FALSE(warning->isVisible()) << "Escape answers the warning";
  ASSERT_TRUE(root().editor());

  EXPECT_TRUE(hasTheKeys(sheet)) << "back with the sheet after the QR warning";
  // With the sheet holding the keys again, a third Escape cancels the editor itself.
  ASSERT_TRUE(uitest::typeKey(Qt::Key_Escape));
  drainEvents();
  EXPECT_FALSE(root().editor()) << "Escape cancels the editor";
}

// "Add manually" with the extra options open, the label row, and a key that
// does not decode (its warning under the field) is taller than the window: the sheet ends with the window and
// scrolls, so that its buttons can be reached inside the window.
TEST_F(WindowTest, ATallEditorSheetStaysWithinTheWindowAndScrolls) {
  MainWindow& w = showWindow();
  // A saved label makes the editor show its label row, which adds to the sheet's height.
  ASSERT_TRUE(model->saveLabel(std::nullopt, "Werk", LabelColor::blue()));
  drainEvents();
  EditorSheet* sheet = openNewAccountSheet(root());
  ASSERT_NE(sheet, nullptr);
  auto* editor = qobject_cast<AccountEditor*>(sheet->editor());
  ASSERT_NE(editor, nullptr);
  click(editor->linkSection()->manualButton());
  click(editor->manualSection()->extraOptionsButton());
  editor->change([](AccountEditorState& state) {
    state.setIssuer(QStringLiteral("Bank"));
    state.setName(QStringLiteral("me"));
    // "1!" is not a valid key, so the editor shows a warning under the key field. That warning is
    // another part of the height.
    state.setSecret(QStringLiteral("1!"));
  });
  drainEvents();
  ASSERT_TRUE(editor->state().keyWarning());
  ASSERT_TRUE(editor->labelRowShown());
  ASSERT_TRUE(editor->manualSection()->extraOptions()->isVisible());
  ASSERT_GT(editor->height(), w.height()) << "taller than the window";

  // The sheet takes the window's top and height instead of standing at its usual offset.
  EXPECT_EQ(sheet->y(), w.y());
  EXPECT_EQ(sheet->height(), w.height()) << "it ends with the window";
  // The display server reports the same geometry as Qt does, so nothing was moved after mapping.
  EXPECT_EQ(uitest::screenGeometry(*sheet), sheet->geometry());
  // Scrolled to its end, as with the wheel, the content ends with the window.
  QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
  EXPECT_TRUE(bar->isVisible());
  // Scrolled to the maximum, as a wheel would; the editor's bottom edge then lines up with the
  // window's bottom.
  bar->setValue(bar->maximum());
  drainEvents();
  EXPECT_EQ(editor->mapToGlobal(QPoint(0, editor->height())).y(), w.geometry().bottom());
  QWidget* add = editor->primaryButton();
  const QRect button(add->mapToGlobal(QPoint(0, 0)), add->size());
  EXPECT_TRUE(w.geometry().contains(button)) << describe(button) << " in " << describe(w.geometry());
  // The add button is reached on the sheet's window, not on anything beneath it.
  EXPECT_EQ(uitest::windowAt(button.center()), sheet->winId());
  save(screenshot(&w), "main-window-editor-sheet-scrolled.png");

  // Closing the extra options again, the sheet fits and scrolls no more.
  click(editor->manualSection()->extraOptionsButton());
  drainEvents();
  // Closing the extra options shrinks the editor; the sheet then becomes shorter than the window
  // and drops its scroll bar.
  EXPECT_TRUE(waitUntil([&] { return sheet->height() < w.height(); }));
  EXPECT_FALSE(sheet->scrollArea()->verticalScrollBar()->isVisible());
  EXPECT_EQ(sheet->width(), AccountEditor::kWidth + 2);
}

TEST_F(WindowTest, NoticeShowsTheModelsTextInTheCorner) {
  showWindow();
  model->showNotice(QStringLiteral("Account verwijderd"));
  drainEvents();
  NoticeOverlay* notice = root().notice();
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "Account verwijderd");
  // The notice sits in the root view's bottom-right corner.
  EXPECT_EQ(notice->geometry().bottomRight(), root().rect().bottomRight());
  // The test scheduler's clock is advanced by 3.1 seconds, and by then the notice is gone.
  scheduler.advance(3.1);
  EXPECT_FALSE(notice->isVisible());
}

// ---------------------------------------------------------------------------
// Launch

TEST_F(WindowTest, LaunchStartsTheModelAndDecidesOnboardingOnce) {
  // Accounts and onboarding never completed: completed at once, no onboarding.
  Preferences::standard().setOnboardingCompleted(false);
  // With a stored account, the launch step marks onboarding completed without ever showing it.
  store("Bank", "me");
  showWindow();
  EXPECT_TRUE(root().didResolveLaunch());
  EXPECT_FALSE(root().showingOnboarding());
  EXPECT_TRUE(Preferences::standard().onboardingCompleted());
  // The launch starts the model's API and loads the single stored account.
  EXPECT_TRUE(model->apiRunning());
  EXPECT_EQ(model->accounts().size(), 1u);
  EXPECT_EQ(root().topBar()->isVisible(), true);
}

// The background is on screen before the launch step runs: the first paint of
// the window finds neither the model started nor the accounts loaded.
TEST_F(WindowTest, LaunchRunsOnlyAfterTheBackgroundIsPainted) {
  store("Bank", "me");
  makeModel();
  window = std::make_unique<MainWindow>(*model, RootView::defaultPages(), true);
  // Records the launch state at the root view's first paint only; later paints are ignored through
  // seen.
  struct FirstPaint : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && !seen) {
        seen = true;
        resolvedThen = root->didResolveLaunch();
        accountsThen = model->accounts().size();
        apiThen = model->apiRunning();
      }
      return false;
    }
    RootView* root = nullptr;
    AppModel* model = nullptr;
    // The defaults are the opposite of what the checks expect, so a paint that never records
    // anything cannot pass as correct.
    bool seen = false, resolvedThen = true, apiThen = true;
    std::size_t accountsThen = 1;
  } firstPaint;
  firstPaint.root = window->rootView();
  firstPaint.model = model.get();
  // The filter goes on the root view before show(), so that its first Paint is caught.
  window->rootView()->installEventFilter(&firstPaint);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  drainEvents();
  // The filter is removed before the local struct goes out of scope.
  window->rootView()->removeEventFilter(&firstPaint);

  ASSERT_TRUE(firstPaint.seen);
  EXPECT_FALSE(firstPaint.resolvedThen);
  EXPECT_EQ(firstPaint.accountsThen, 0u);
  EXPECT_FALSE(firstPaint.apiThen);
  // After the drain the launch has run: resolved, API running, account loaded.
  EXPECT_TRUE(root().didResolveLaunch());
  EXPECT_TRUE(model->apiRunning());
  EXPECT_EQ(model->accounts().size(), 1u);
}

TEST_F(WindowTest, FirstLaunchWithoutAccountsShowsOnboardingUntilFinished) {
  Preferences::standard().setOnboardingCompleted(false);
  showWindow();
  // No accounts and onboarding not completed, so onboarding shows and the top bar is hidden.
  ASSERT_TRUE(root().showingOnboarding());
  auto* onboarding = qobject_cast<OnboardingView*>(root().onboardingPage());
  ASSERT_NE(onboarding, nullptr);
  EXPECT_TRUE(onboarding->isVisible());
  EXPECT_FALSE(root().topBar()->isVisible());

  // The first action moves from welcome to the add-account step; the second asks the root view for
  // an editor for a new account.
  onboarding->primaryAction();  // welcome → add account
  onboarding->primaryAction();  // asks for the editor
  ASSERT_TRUE(root().editor());
  EXPECT_FALSE(root().editor()->account);
  // The editor is dropped and an account saved straight to the model, which is enough to move
  // onboarding to ready.
  root().setEditor(std::nullopt);
  model->save(makeAccount("Bank", "me"), false);
  drainEvents();
  EXPECT_EQ(onboarding->step(), OnboardingView::Step::ready);
  // Finishing onboarding records it as completed, shows the top bar again, and returns to the
  // codes.
  onboarding->primaryAction();
  drainEvents();
  EXPECT_FALSE(root().showingOnboarding());
  EXPECT_TRUE(Preferences::standard().onboardingCompleted());
  EXPECT_TRUE(root().topBar()->isVisible());
  EXPECT_EQ(root().selection(), Section::codes);
}

// A keyring locked at launch is no empty vault: the codes page says it is
// locked and offers to unlock it, there is no count of keys, and onboarding
// waits; once unlocked, the accounts show and onboarding is decided.
TEST_F(WindowTest, ALockedKeyringAtLaunchIsShownAsLockedAndOffersNoOnboarding) {
  Preferences::standard().setOnboardingCompleted(false);
  store("Bank", "me");
  store("Mail", "me");
  // Every keychain read fails as locked, so the stored accounts cannot be read at launch.
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  MainWindow& w = showWindow();
  auto* codes = qobject_cast<CodesPage*>(root().page(Section::codes));
  ASSERT_NE(codes, nullptr);
  EXPECT_FALSE(root().showingOnboarding());
  // A locked start leaves onboarding undecided: not shown, and not marked completed.
  EXPECT_FALSE(Preferences::standard().onboardingCompleted());
  EXPECT_EQ(codes->content(), CodesPage::Content::empty);
  EXPECT_EQ(codes->emptyTitle(), "De sleutelbos is vergrendeld.");
  EXPECT_EQ(codes->emptyMessage(), "Ontgrendel hem om je accounts te zien.");
  EXPECT_EQ(codes->addButton()->title(), "Sleutelbos ontgrendelen ↗");
  // No count is shown, because nothing was read, and the locked state raises no error alert.
  EXPECT_TRUE(root().headingRow()->countText().isEmpty());
  EXPECT_FALSE(model->errorMessage());
  save(screenshot(&w), "keyring-locked-at-launch.png");
  // The launch already asked once to unlock; the page's button asks again.
  EXPECT_EQ(keyring.unlockRequests, 1);
  click(codes->addButton());
  EXPECT_EQ(keyring.unlockRequests, 2);

  keychain->clearFaults();
  // keyring.change() stands for the keyring reporting a change, after which the model reads again.
  // With the faults cleared, the read succeeds.
  keyring.change();
  testing::drainEvents();
  EXPECT_EQ(codes->content(), CodesPage::Content::list);
  EXPECT_EQ(codes->listed().size(), 2u);
  EXPECT_EQ(root().headingRow()->countText(), "2 sleutels");
  EXPECT_FALSE(root().showingOnboarding());
  // Accounts found, so onboarding is marked completed without being shown.
  EXPECT_TRUE(Preferences::standard().onboardingCompleted());
}

// An empty list that was not read says nothing about the vault: after a
// locked start, reads that fail again (still locked, or failing otherwise)
// leave onboarding undecided. Once the keyring opens on an empty vault, it is
// a first launch like any other.
TEST_F(WindowTest, OnboardingWaitsThroughFailedReadsAndFollowsAnEmptyVaultOnceRead) {
  // name labels the case; laterFault is the failure of the second read; stateAfterIt is the
  // model's accounts state that this failure should produce.
  struct Case {
    const char* name;
    std::int32_t laterFault;
    AppModel::AccountsState stateAfterIt;
  };
  const std::vector<Case> cases{
      {"still locked", vostrand::KeychainStatus::interactionNotAllowed, AppModel::AccountsState::locked},
      {"failing otherwise", vostrand::KeychainStatus::serviceFailure, AppModel::AccountsState::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new free loopback port for each pass, since every pass builds a new window and model with
    // their own API.
    port = testing::freeLoopbackPort();
    Preferences::standard().setOnboardingCompleted(false);
    keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
    showWindow();
    ASSERT_EQ(model->accountsState(), AppModel::AccountsState::locked);
    ASSERT_FALSE(root().showingOnboarding());

    keychain->clearFaults();
    // The second read fails with this case's fault. Neither locked nor unreadable counts as an
    // empty vault.
    keychain->failAll(c.laterFault);
    keyring.change();
    testing::drainEvents();
    ASSERT_EQ(model->accountsState(), c.stateAfterIt);
    EXPECT_FALSE(root().showingOnboarding());
    // No onboarding page is even made while the state is undecided, and the top bar stays visible.
    EXPECT_EQ(root().onboardingPage(), nullptr);
    EXPECT_TRUE(root().topBar()->isVisible());
    EXPECT_FALSE(Preferences::standard().onboardingCompleted());

    keychain->clearFaults();
    keyring.change();
    testing::drainEvents();
    // Only a successful read of an empty vault counts as a first launch, and onboarding shows.
    ASSERT_EQ(model->accountsState(), AppModel::AccountsState::loaded);
    EXPECT_TRUE(root().showingOnboarding());
    auto* onboarding = qobject_cast<OnboardingView*>(root().onboardingPage());
    ASSERT_NE(onboarding, nullptr);
    EXPECT_TRUE(onboarding->isVisible());
    EXPECT_FALSE(root().topBar()->isVisible());
    EXPECT_FALSE(Preferences::standard().onboardingCompleted());

    // Window and model are torn down so that the next case launches from scratch.
    window.reset();
    model.reset();
    testing::drainEvents();
  }
}

// ---------------------------------------------------------------------------
// Screenshots

TEST_F(WindowTest, ScreenshotsInLightAndDarkWithAndWithoutAnApproval) {
  // The true argument stores this account so that agent requests for it need approval, which
  // brings up the approval sheet for the screenshots.
  const OTPAccount bank = store("Bank", "me@example.org", true);
  store("GitHub", "pelmora-dev");
  store("Mail", "post");
  MainWindow& w = showWindow();
  const auto agent = pair("Build agent", bank);
  const UUID session = sessionID();

  for (const char* appearance : {"light", "dark"}) {
    Preferences::standard().setAppearance(QString::fromLatin1(appearance));
    drainEvents();
    // The colour scheme to compare against, chosen from the appearance name.
    const ColorScheme scheme = std::string(appearance) == "dark" ? ColorScheme::dark : ColorScheme::light;
    const QImage plain = screenshot(&w);
    save(plain, std::string("main-window-") + appearance + ".png");
    EXPECT_LE(uitest::distance(plain.pixelColor(plain.width() - 6, plain.height() - 6), Theme::surface(scheme)), 2);
    // The wordmark's full stop is accent orange.
    EXPECT_LE(uitest::closestIn(plain, QRect(24, 52 + 26, 200, 30), Theme::accent(scheme)), 40);

    auto reply = requestCode(agent, bank, session, "deploy");
    ASSERT_TRUE(waitForApproval("Build agent"));
    ApprovalSheet* sheet = root().sheets()->approvalSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const QImage withApproval = screenshot(&w);
    save(withApproval, std::string("main-window-") + appearance + "-approval.png");
    // A point 8 in from the sheet's top-left corner, in the screenshot's coordinates, must show
    // the surface colour.
    const QPoint inSheet = sheet->geometry().topLeft() - w.geometry().topLeft() + QPoint(8, 8);
    EXPECT_LE(uitest::distance(withApproval.pixelColor(inSheet), Theme::surface(scheme)), 2);
    // Each approval is denied and its reply awaited, so that no request is left over for the other
    // appearance.
    QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    drainEvents();
  }
}

// ---------------------------------------------------------------------------
// Bringing the main window forward

TEST(MainWindowPresenter, BringsBackTheMainWindowShownOrNot) {
  // Skipped outside the test display, since the presenter works with real top-level windows.
  if (!onTestDisplay()) GTEST_SKIP() << "needs the test display: run under scripts/with-test-services.sh";
  WidgetMainWindowPresenter presenter;
  // With no window named as the main window, the call finds nothing to show and does nothing.
  presenter.revealForApproval();  // no main window at all: nothing happens

  QWidget window;
  // The name the real main window carries, as the first test checks. With it, the presenter treats
  // this plain widget as the main window.
  window.setObjectName("pelmora-main");
  // Closed (hidden) but still one of the application's windows: it comes back.
  window.show();
  // Closed but not destroyed, so it is still one of the application's top-level widgets.
  window.close();
  ASSERT_TRUE(window.isHidden());
  presenter.revealForApproval();
  EXPECT_TRUE(window.isVisible());

  // Minimised: it comes back.
  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  presenter.revealForApproval();
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace pelmora::windowtest
