// The codes page over a real model and vault on the test display: what it
// lists, copying, the clock's tick, reordering and the tick scrollbar column.
#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Codes/CodeOptionsMenu.h"
#include "PelmoraApp/Codes/CodeTickScrollbar.h"
#include "PelmoraApp/Codes/CodesPage.h"
#include "PelmoraApp/Codes/CodesTestSupport.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora::testing {
namespace {

using vostrand::OTPAccount;
using vostrand::UUID;

class CodesPageTest : public CodesFixture {
 protected:
  CodesPage& makePage(int width = 540, int height = 620) {
    window = lightWindow(width, height);
    page = new CodesPage(*model, window.get());
    page->setGeometry(window->rect());
    // Away from the corner where other tests' windows open on the shared display.
    window->move(700, 250);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    drainEvents();
    return *page;
  }

  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& account : model->accounts()) out.push_back(account.name);
    return out;
  }

  std::vector<std::string> listedIssuers() const {
    std::vector<std::string> out;
    for (const auto& account : page->listed()) out.push_back(account.issuer);
    return out;
  }

  MotionOff motion;
  std::unique_ptr<QWidget> window;
  CodesPage* page = nullptr;
};

// ---------------------------------------------------------------------------
// What the page shows

TEST_F(CodesPageTest, ShowsTheEmptyStateTheNoResultsNoticeOrTheList) {
  startedModel();
  makePage();
  EXPECT_EQ(page->content(), CodesPage::Content::empty);
  page->setSearch("iets");
  EXPECT_EQ(page->content(), CodesPage::Content::empty);  // whatever the search
  saveShot(window.get(), "codes-page-empty");
  int adds = 0;
  QObject::connect(page, &CodesPage::addAccountRequested, [&] { ++adds; });
  QTest::mouseClick(page->addButton(), Qt::LeftButton, {}, page->addButton()->rect().center());
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(page->addButton()->title(), "Account toevoegen ↗");

  store("GitHub", "me");
  store("Bank", "rekening");
  model->refresh();
  EXPECT_EQ(page->content(), CodesPage::Content::noResults);
  saveShot(window.get(), "codes-page-no-results");
  page->setSearch("  git ");
  EXPECT_EQ(page->content(), CodesPage::Content::list);
  EXPECT_EQ(listedIssuers(), std::vector<std::string>{"GitHub"});
  page->setSearch("");
  EXPECT_EQ(listedIssuers(), (std::vector<std::string>{"Bank", "GitHub"}));  // the model's order

  // Another sort order re-sorts at once: by account name, "me" before "rekening".
  preferences->setCodeSortMode("account");
  EXPECT_EQ(listedIssuers(), (std::vector<std::string>{"GitHub", "Bank"}));
  saveShot(window.get(), "codes-page-two");
}

TEST_F(CodesPageTest, ClickingACodeCopiesItAndMarksTheCardForTwoSeconds) {
  const OTPAccount github = store("GitHub", "me");
  const OTPAccount bank = store("Bank", "rekening");
  startedModel();
  makePage();
  scheduler.advance(10);
  CodeCard* card = page->card(github.id);
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->codeButton(), Qt::LeftButton, {}, card->codeButton()->rect().center());
  EXPECT_EQ(pasteboard->text, vostrand::TOTP::code(github, clock.now()));
  EXPECT_TRUE(card->copied());
  EXPECT_TRUE(card->copiedMark()->isVisible());
  EXPECT_FALSE(page->card(bank.id)->copied());
  EXPECT_EQ(card->codeColor(), Theme::accent(ColorScheme::light));
  saveShot(window.get(), "codes-page-copied");
  scheduler.advance(2);
  EXPECT_FALSE(card->copied());
  EXPECT_FALSE(card->copiedMark()->isVisible());
}

// ---------------------------------------------------------------------------
// The clock

TEST_F(CodesPageTest, TheTickUpdatesTheBuiltCardsInPlace) {
  const auto accounts = storeMany(40);
  startedModel();
  makePage();
  const std::size_t built = page->builtCardCount();
  EXPECT_GT(built, 3u);
  EXPECT_LT(built, 15u);  // only the rows in view (and one beyond each edge)
  CodeCard* first = page->card(accounts[0].id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(page->card(accounts[39].id), nullptr);
  const std::int64_t before = first->remaining();
  int changes = 0;
  QObject::connect(page, &CodesPage::listChanged, [&] { ++changes; });
  scheduler.advance(1);
  EXPECT_EQ(page->card(accounts[0].id), first);  // the same card, with the new time
  EXPECT_EQ(first->now(), model->now());
  EXPECT_EQ(first->remaining(), before == 1 ? 30 : before - 1);
  EXPECT_EQ(page->builtCardCount(), built);
  EXPECT_EQ(changes, 0);
}

TEST_F(CodesPageTest, ASearchForDigitsFollowsTheCodesAtEveryTick) {
  const OTPAccount account = store("GitHub", "me");
  store("Bank", "rekening", 6, 30, false, "GEZDGNBVGY3TQOJQ");
  startedModel();
  makePage();
  const std::string code = vostrand::TOTP::code(account, model->now());
  page->setSearch(QString::fromStdString(code));
  EXPECT_EQ(listedIssuers(), std::vector<std::string>{"GitHub"});
  for (int i = 0; i < 31; ++i) {
    scheduler.advance(1);
    std::vector<std::string> expected;
    for (const auto& hit : model->filteredAccounts(QString::fromStdString(code))) expected.push_back(hit.issuer);
    ASSERT_EQ(listedIssuers(), expected) << "after " << i + 1 << " s";
  }
  // A new period brings a new code: the old digits match it no longer (here).
  EXPECT_NE(vostrand::TOTP::code(account, model->now()), code);
  EXPECT_EQ(page->content(), listedIssuers().empty() ? CodesPage::Content::noResults : CodesPage::Content::list);
}

// ---------------------------------------------------------------------------
// Reordering

TEST_F(CodesPageTest, TheMenuMovesAnAccountOnlyInManualOrder) {
  store("A", "a");
  const OTPAccount b = store("B", "b");
  store("C", "c");
  startedModel();
  makePage();
  CodeCard* card = page->card(b.id);
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->optionsButton(), Qt::LeftButton);
  ASSERT_NE(card->optionsMenu()->list(), nullptr);
  auto rows = CodeOptionsMenu::rows(card->optionsMenu()->list());
  ASSERT_EQ(rows.size(), 6);
  EXPECT_EQ(rows[3]->accessibleLabel(), "Omhoog verplaatsen");
  QTest::mouseClick(rows[3], Qt::LeftButton, {}, rows[3]->rect().center());
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(preferences->accountOrder()->size(), 3);
  EXPECT_EQ(preferences->accountOrder()->front(), QString::fromStdString(b.id.uuidString()));
  EXPECT_EQ(listedIssuers(), (std::vector<std::string>{"B", "A", "C"}));
  // The first card now: up disabled, down enabled.
  card = page->card(b.id);
  EXPECT_EQ(card->y(), 0);
  const auto entries = card->menuEntries();
  EXPECT_FALSE(entries[4].enabled);
  EXPECT_TRUE(entries[5].enabled);

  // Sorted by service: no move entries at all.
  preferences->setCodeSortMode("service");
  card = page->card(b.id);
  EXPECT_FALSE(card->canReorder());
  QTest::mouseClick(card->optionsButton(), Qt::LeftButton);
  ASSERT_NE(card->optionsMenu()->list(), nullptr);
  rows = CodeOptionsMenu::rows(card->optionsMenu()->list());
  ASSERT_EQ(rows.size(), 4);
  for (auto* row : rows) EXPECT_NE(row->accessibleLabel(), "Omhoog verplaatsen");
  card->optionsMenu()->close();

  // An unknown stored order counts as manual.
  preferences->setCodeSortMode("Service");
  EXPECT_TRUE(page->card(b.id)->canReorder());
}

TEST_F(CodesPageTest, CardsLetEachOtherShowThroughOnlyWhileTheySlide) {
  // At rest a card covers its row with the surface, so that its own frames
  // leave the window behind alone. Sliding past one another in a reorder,
  // cards overlap: there each must let the other show through, as they do
  // without a surface of their own.
  MotionOff motionOn(false);
  const OTPAccount a = store("A", "a");
  const OTPAccount b = store("B", "b");
  const OTPAccount c = store("C", "c");
  startedModel();
  makePage();
  const auto covering = [&] {
    std::vector<bool> out;
    for (const auto& account : {a, b, c}) out.push_back(!page->card(account.id)->seeThrough());
    return out;
  };
  // The cards came into the list with a fade; they settle covering their rows.
  ASSERT_TRUE(uitest::waitUntil([&] { return page->card(b.id)->y() == CodeCard::cardHeight(); }));
  EXPECT_TRUE(uitest::waitUntil([&] { return covering() == std::vector<bool>{true, true, true}; }));

  model->moveAccount(b.id, -1);
  ASSERT_TRUE(uitest::waitUntil([&] {
    const int y = page->card(b.id)->y();
    return y > 0 && y < CodeCard::cardHeight();
  }));
  EXPECT_EQ(covering(), (std::vector<bool>{false, false, false}));
  ASSERT_TRUE(uitest::waitUntil([&] { return page->card(b.id)->y() == 0; }));
  EXPECT_TRUE(uitest::waitUntil([&] { return covering() == std::vector<bool>{true, true, true}; }));
}

// A real drag on the test display: the pointer presses a card's code, moves
// past the drag distance (the system drag starts and runs its own loop), then
// moves over the target card and lets go there. What the list receives is
// recorded on the way.
class RealDrag : public QObject {
 public:
  RealDrag(QWidget* window, CodesPage& page) : window_(window), page_(page) {
    page_.scrollArea()->widget()->installEventFilter(this);
  }

  void fromTo(CodeCard* source, CodeCard* target) {
    QWindow* handle = window_->windowHandle();
    QWidget* code = source->codeButton();
    const QPoint start = code->mapTo(window_, code->rect().center());
    const QPoint end = target->mapTo(window_, target->rect().center());
    // Once the page has started its drag (the timer then fires inside the
    // drag's own loop), move onto the target and let go. Waiting for the page
    // rather than for a fixed time keeps a slow machine from releasing the
    // button before the drag begins, which would leave the drag waiting forever.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, this, [this, &poll, handle, end] {
      if (!page_.draggingAccountID()) return;
      poll.stop();
      started = true;
      QTest::mouseMove(handle, end - QPoint(0, 10));
      QTest::mouseMove(handle, end);
      QTimer::singleShot(50, this, [handle, end] { QTest::mouseRelease(handle, Qt::LeftButton, {}, end); });
    });
    poll.start(10);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(0, 20));
    QTest::mouseMove(handle, start + QPoint(0, 40));
    poll.stop();
    if (!started) QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, 40));  // no drag began
    drainEvents();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::DragEnter) payloadText = static_cast<QDropEvent*>(event)->mimeData()->text();
    if (event->type() == QEvent::DragMove) highlighted = page_.dropTargetID();
    if (event->type() == QEvent::Drop) dropped = true;
    return false;
  }

  bool started = false;
  QString payloadText;
  std::optional<UUID> highlighted;
  bool dropped = false;

 private:
  QWidget* window_;
  CodesPage& page_;
};

TEST_F(CodesPageTest, DraggingACardOntoAnotherMovesItInManualOrderOnly) {
  const OTPAccount a = store("A", "a");
  store("B", "b");
  const OTPAccount c = store("C", "c");
  startedModel();
  makePage();
  int copies = 0;
  QObject::connect(model.get(), &AppModel::copiedAccountIDChanged, [&] { ++copies; });

  {
    RealDrag drag(window.get(), *page);
    drag.fromTo(page->card(a.id), page->card(c.id));
    EXPECT_TRUE(drag.started);
    EXPECT_EQ(drag.payloadText, QString::fromStdString(a.id.uuidString()));  // upper case, with hyphens
    EXPECT_EQ(drag.payloadText, drag.payloadText.toUpper());
    EXPECT_EQ(drag.highlighted, c.id);
    EXPECT_TRUE(drag.dropped);
  }
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(listedIssuers(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_FALSE(page->draggingAccountID());
  EXPECT_FALSE(page->dropTargetID());
  EXPECT_EQ(copies, 0);  // the press that became a drag copied nothing
  saveShot(window.get(), "codes-page-after-drag");

  // A drop of text from elsewhere with no card dragged is refused.
  QMimeData foreign;
  foreign.setText("hallo");
  EXPECT_FALSE(page->drop(&foreign, c.id));
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));

  // Dropping a card on itself changes nothing, and the drag ends.
  {
    RealDrag drag(window.get(), *page);
    drag.fromTo(page->card(c.id), page->card(c.id));
    EXPECT_TRUE(drag.dropped);
  }
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_FALSE(page->draggingAccountID());

  // Sorted by account name: no drag starts and drops are refused.
  preferences->setCodeSortMode("account");
  {
    RealDrag drag(window.get(), *page);
    drag.fromTo(page->card(a.id), page->card(c.id));
    EXPECT_FALSE(drag.started);
    EXPECT_FALSE(drag.dropped);
  }
  EXPECT_FALSE(page->draggingAccountID());
  QMimeData text;
  text.setText(QString::fromStdString(a.id.uuidString()));
  EXPECT_FALSE(page->acceptsDrag(&text));
  EXPECT_FALSE(page->drop(&text, c.id));
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(copies, 0);
}

// ---------------------------------------------------------------------------
// The scrollbar column

TEST_F(CodesPageTest, FortyAccountsGetTheTickScrollbarAndThreeDoNot) {
  const auto accounts = storeMany(40);
  startedModel();
  makePage();
  EXPECT_EQ(page->scrollbarColumn()->width(), 34);
  ASSERT_TRUE(page->showsTickScrollbar());
  CodeTickScrollbar* bar = page->tickScrollbar();
  EXPECT_EQ(bar->count(), 40);
  EXPECT_EQ(bar->width(), 16);
  EXPECT_EQ(bar->x(), 6);
  EXPECT_EQ(bar->progress(), 0);
  EXPECT_TRUE(bar->ticks().front().active);
  saveShot(window.get(), "codes-page-40-top");

  // A drag at the bottom of the column scrolls to the end.
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(8, bar->height() - 5));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(8, bar->height() - 5));
  drainEvents();
  QScrollBar* scroll = page->scrollArea()->verticalScrollBar();
  EXPECT_EQ(scroll->value(), scroll->maximum());
  EXPECT_DOUBLE_EQ(bar->progress(), 1.0);
  EXPECT_TRUE(bar->ticks().back().active);
  EXPECT_EQ(bar->ticks().back().index, 39);
  ASSERT_NE(page->card(accounts[39].id), nullptr);  // built as it came into view
  const int cardWidth = page->card(accounts[39].id)->width();
  EXPECT_EQ(page->card(accounts[0].id), nullptr);
  saveShot(window.get(), "codes-page-40-bottom");

  auto* element = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->text(QAccessible::Value), L10n::tr("scroll.position", 100));
  element->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  drainEvents();
  EXPECT_NEAR(double(scroll->value()) / scroll->maximum(), 0.9, 0.01);

  // Three accounts fit: an empty column of the same width keeps the cards' width.
  for (std::size_t i = 3; i < accounts.size(); ++i) vault.deleteAccount(accounts[i].id);
  model->refresh();
  drainEvents();
  EXPECT_FALSE(page->showsTickScrollbar());
  EXPECT_EQ(page->scrollbarColumn()->width(), 34);
  EXPECT_EQ(page->card(accounts[0].id)->width(), cardWidth);
  EXPECT_EQ(page->builtCardCount(), 3u);
  saveShot(window.get(), "codes-page-3");
}

}  // namespace
}  // namespace pelmora::testing

