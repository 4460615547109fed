// The tray panel over a real model, vault, broker and local API on the test
// display: its list and scroll bar, copying, the search, an agent approval,
// and its footer.
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <future>
#include <nlohmann/json.hpp>

#include "PelmoraApp/Codes/CodesTestSupport.h"
#include "PelmoraApp/Codes/QuickAccessPanel.h"
#include "PelmoraApp/Controls/AppPlainButton.h"
#include "PelmoraApp/Controls/AppScrollBar.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Model/L10n.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"

namespace pelmora::testing {
namespace {

using vostrand::OTPAccount;
using vostrand::UUID;

// The fixture makes the tray panel over the started model in the light scheme, and opens it beside
// a chosen anchor.
class QuickAccessPanelTest : public CodesFixture {
 protected:
  // Requires startedModel() first, because the panel is built on *model.
  QuickAccessPanel& makePanel() {
    panel = std::make_unique<QuickAccessPanel>(*model);
    Theme::setSchemeOverride(panel.get(), ColorScheme::light);
    // The quit action only counts calls, so pressing Stop cannot end the test process.
    panel->setQuitAction([this] { ++quits; });
    return *panel;
  }

  // The default anchor is a 24-point square at x 1200 on the top edge, the place a tray icon would
  // occupy. Waiting for exposure and draining events lets the panel finish its layout before any
  // test reads it.
  void open(const QRect& anchor = QRect(1200, 0, 24, 24)) {
    panel->openBeside(anchor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    drainEvents();
  }

  MotionOff motion;
  std::unique_ptr<QuickAccessPanel> panel;
  // Counts calls to the quit action set in makePanel.
  int quits = 0;
};

// Each row is 71 points high, so 5 rows reach the cap of 355. A sixth row makes 426 points of
// content in a 355-point list, and the list scrolls.
TEST_F(QuickAccessPanelTest, TheListIs71PointsARowUpTo355AndThenScrolls) {
  startedModel();
  makePanel();
  open();
  EXPECT_EQ(panel->width(), 350);
  EXPECT_EQ(panel->emptyText(), "Nog geen sleutels.");
  // Zero takes the "other" plural form.
  EXPECT_EQ(panel->countText(), L10n::tr("keys.count.other", 0));
  saveShot(panel.get(), "panel-no-accounts");

  const struct {
    int accounts;
    int height;
    bool scrolls;
  } cases[] = {{1, 71, false}, {5, 355, false}, {6, 355, true}};
  // Accounts build up across the cases, so each case stores only the ones still needed to reach
  // its count.
  int stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accounts);
    while (stored < c.accounts) {
      store("Dienst " + std::to_string(stored++), "me");
    }
    // The model reads the vault again only when refreshed.
    model->refresh();
    drainEvents();
    EXPECT_EQ(panel->listed().size(), std::size_t(c.accounts));
    EXPECT_EQ(panel->list()->height(), c.height);
    // The static height must agree with the list the panel actually built.
    EXPECT_EQ(QuickAccessPanel::listHeight(std::size_t(c.accounts)), c.height);
    EXPECT_EQ(panel->list()->verticalScrollBar()->maximum() > 0, c.scrolls);
    // Exactly one account uses the "one" form; every other count uses "other".
    EXPECT_EQ(panel->countText(), c.accounts == 1 ? L10n::tr("keys.count.one", 1)
                                                 : L10n::tr("keys.count.other", c.accounts));
    saveShot(panel.get(), "panel-" + std::to_string(c.accounts) + "-accounts");
  }
  // The panel grows with its list and stays below the tray icon.
  EXPECT_EQ(panel->y(), 24 + QuickAccessPanel::kGapToAnchor);
  // Even with the anchor far to the right, the panel must stay inside the screen's available area.
  EXPECT_LE(panel->geometry().right(), panel->screen()->availableGeometry().right());

  // A search that matches nothing changes the empty text and counts zero.
  panel->setSearch("niets");
  EXPECT_EQ(panel->emptyText(), "Geen accounts gevonden.");
  EXPECT_EQ(panel->countText(), L10n::tr("keys.count.other", 0));
}

// A keyring locked at start: the panel says so, counts no keys, and lists the
// accounts once they have been read.
TEST_F(QuickAccessPanelTest, ALockedKeyringIsSaidAndItsKeysAreNotCounted) {
  store("Bank", "me");
  // Every keychain call fails before the model starts, so its first read finds the keyring locked.
  keychain->failAll(vostrand::KeychainStatus::interactionNotAllowed);
  startedModel();
  makePanel();
  open();
  EXPECT_EQ(panel->emptyText(), "De sleutelbos is vergrendeld.");
  // While locked, no count is shown at all, rather than zero.
  EXPECT_EQ(panel->countText(), "");
  saveShot(panel.get(), "panel-keyring-locked");

  // Clearing the faults alone is not enough; the keyring change is what makes the model read the
  // accounts again.
  keychain->clearFaults();
  keyring.change();
  drainEvents();
  EXPECT_EQ(panel->listed().size(), 1u);
  EXPECT_EQ(panel->countText(), L10n::tr("keys.count.one", 1));
}

TEST_F(QuickAccessPanelTest, ALongListScrollsWithTheApplicationsThinScrollBarInBothSchemes) {
  // 24 rows far exceed the 355-point cap, so the list has to scroll.
  const std::vector<OTPAccount> accounts = storeMany(24);
  startedModel();
  makePanel();
  open();
  // The cast fails unless the list uses the application's own scroll bar class.
  auto* bar = dynamic_cast<AppScrollBar*>(panel->list()->verticalScrollBar());
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), AppScrollBar::kWidth);
  EXPECT_EQ(bar->value(), 0);
  // No arrow button above it: the thumb starts at the top of the track.
  EXPECT_EQ(bar->thumbRect().top(), AppScrollBar::kInset);
  // At rest the thumb is no wider than its active width.
  EXPECT_LE(bar->thumbRect().width(), AppScrollBar::kActiveThumbWidth);

  // This is the bar's origin in panel coordinates, used to place the thumb and scan pixels in the
  // grabbed image.
  const QPoint origin = bar->mapTo(panel.get(), QPoint(0, 0));
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
    Theme::setSchemeOverride(panel.get(), scheme);
    // The new scheme shows in the grab only after the repaint events have run.
    drainEvents();
    const QImage image = panel->grab().toImage();
    const QColor surface = Theme::surface(scheme);
    const QRectF thumb = bar->thumbRect().translated(origin);
    // The thumb in the scheme's muted tint; beside it the panel's own surface
    // (no track, no arrows), and nothing lighter than the tint in dark.
    const QPoint centre = thumb.center().toPoint();
    // The thumb's colour is composited over the surface before comparing, and a distance of up to
    // 3 is allowed.
    EXPECT_LE(uitest::distance(image.pixelColor(centre), uitest::over(surface, bar->thumbColor())), 3)
        << uitest::describe(image.pixelColor(centre));
    int maxLightness = 0;
    for (int y = origin.y(); y < origin.y() + bar->height(); ++y) {
      for (int x = origin.x(); x < origin.x() + bar->width(); ++x) {
        const QColor seen = image.pixelColor(x, y);
        maxLightness = std::max(maxLightness, seen.lightness());
        // Pixel centres (x + 0.5) tested against the thumb grown by one point leave the
        // anti-aliased edge out of the check.
        const bool besideTheThumb = !thumb.adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5));
        // ASSERT stops at the first wrong pixel instead of reporting every one in the column.
        ASSERT_TRUE(!besideTheThumb || uitest::distance(seen, surface) <= 2)
            << x << "," << y << " " << uitest::describe(seen);
      }
    }
    if (scheme == ColorScheme::dark) {
      // In dark, no pixel in the bar's area may be lighter than the muted tint.
      EXPECT_LE(maxLightness, Theme::muted(scheme).lightness());
    }
    saveShot(panel.get(), std::string("panel-24-accounts-") + (scheme == ColorScheme::dark ? "dark" : "light"));
  }

  // Dragging the thumb to the bottom of the track brings the last account into view.
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    // A move changes no button but keeps the held buttons; a press or release names the left
    // button.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, bar->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &event);
  };
  // The drag starts from the thumb's centre, so grabbing it does not count as a click on the
  // track.
  const QPointF grip = bar->thumbRect().center();
  send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
  EXPECT_TRUE(bar->isActive());
  // While it is held, the thumb widens to its active width.
  EXPECT_EQ(bar->thumbRect().width(), AppScrollBar::kActiveThumbWidth);
  // The move goes 40 points below the bar's bottom, beyond the track, which must clamp to the
  // maximum.
  send(QEvent::MouseMove, QPointF(grip.x(), bar->height() + 40), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, QPointF(grip.x(), bar->height() + 40), Qt::NoButton);
  drainEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  // The thumb's bottom then sits one inset above the bar's bottom edge, within half a point.
  EXPECT_NEAR(bar->thumbRect().bottom(), bar->height() - AppScrollBar::kInset, 0.5);
  AppPlainButton* last = panel->row(panel->listed().back().id);
  ASSERT_NE(last, nullptr);
  // The whole last row, not just part of it, must lie inside the viewport.
  EXPECT_TRUE(panel->list()->viewport()->rect().contains(
      QRect(last->mapTo(panel->list()->viewport(), QPoint(0, 0)), last->size())));
  saveShot(panel.get(), "panel-24-accounts-dark-scrolled");

  // A click on the track above the thumb pages up by one viewport.
  const int before = bar->value();
  // One point inside the top inset is above the thumb, which now sits at the bottom.
  send(QEvent::MouseButtonPress, QPointF(bar->width() / 2.0, AppScrollBar::kInset + 1), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, QPointF(bar->width() / 2.0, AppScrollBar::kInset + 1), Qt::NoButton);
  // One click pages up by exactly one page step.
  EXPECT_EQ(bar->value(), before - bar->pageStep());
}

TEST_F(QuickAccessPanelTest, ClickingARowCopiesItsCodeAndMarksIt) {
  const OTPAccount github = store("GitHub", "me");
  const OTPAccount bank = store("Bank", "rekening");
  startedModel();
  makePanel();
  open();
  scheduler.advance(7);
  AppPlainButton* row = panel->row(github.id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->toolTip(), "Kopieer de actuele code");
  EXPECT_EQ(row->accessibleLabel(), L10n::tr("code.copy.accessibility", "GitHub: me"));
  // The click lands near the bottom-right corner, away from any text, and must still copy.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 20, row->height() - 10));  // empty space counts
  EXPECT_EQ(pasteboard->text, vostrand::TOTP::code(github, clock.now()));
  EXPECT_EQ(model->copiedAccountID(), github.id);
  // "Gekopieerd" in the row's accent at the right of its heading.
  const QImage image = panel->grab().toImage();
  // The heading area is the row's right 90 points across its top 30 points. Some pixel there must
  // come within 4 of the light accent.
  const QRect heading(row->mapTo(panel.get(), QPoint(row->width() - 90, 0)), QSize(90, 30));
  EXPECT_LE(uitest::closestIn(image, heading, Theme::accent(ColorScheme::light)), 4);
  saveShot(panel.get(), "panel-copied");
  // Copying another row moves the mark to that account.
  QTest::mouseClick(panel->row(bank.id), Qt::LeftButton);
  EXPECT_EQ(model->copiedAccountID(), bank.id);
  // After two seconds nothing is marked as copied.
  scheduler.advance(2);
  EXPECT_FALSE(model->copiedAccountID());
}

TEST_F(QuickAccessPanelTest, TheSearchStaysBetweenOpeningsAndFollowsTheCodes) {
  const OTPAccount github = store("GitHub", "me");
  store("Bank", "rekening");
  startedModel();
  makePanel();
  open();
  // Typing into the field, not calling setSearch, shows that the search follows the field.
  QTest::keyClicks(panel->searchField(), "git");
  EXPECT_EQ(panel->search(), "git");
  ASSERT_EQ(panel->listed().size(), 1u);
  EXPECT_TRUE(panel->clearButton()->isVisible());
  panel->hide();
  // An empty anchor rect stands for no tray geometry.
  open(QRect());  // no tray geometry: beside the pointer
  EXPECT_EQ(panel->searchField()->text(), "git");
  EXPECT_EQ(panel->listed().size(), 1u);
  const QPoint pointer = QCursor::pos();
  // The panel's centre must lie within one panel width of the pointer horizontally.
  EXPECT_LE(std::abs(panel->x() + panel->width() / 2 - pointer.x()), panel->width());

  QTest::mouseClick(panel->clearButton(), Qt::LeftButton, {}, panel->clearButton()->rect().center());
  EXPECT_TRUE(panel->search().isEmpty());
  EXPECT_FALSE(panel->clearButton()->isVisible());
  EXPECT_EQ(panel->listed().size(), 2u);

  // A search of spaces lists everything but offers to clear.
  panel->setSearch("   ");
  // White space alone filters nothing out.
  EXPECT_EQ(panel->listed().size(), 2u);
  EXPECT_TRUE(panel->clearButton()->isVisible());

  // Digits match the current code, recomputed at every tick.
  const std::string code = vostrand::TOTP::code(github, model->now());
  panel->setSearch(QString::fromStdString(code));
  for (int i = 0; i < 31; ++i) {
    scheduler.advance(1);
    // After every one-second tick, the listed count must equal the model's own filter for the same
    // digits.
    ASSERT_EQ(panel->listed().size(), model->filteredAccounts(QString::fromStdString(code)).size());
  }
}

TEST_F(QuickAccessPanelTest, StopQuitsAndOpenPelmoraAsksForTheWindow) {
  startedModel();
  makePanel();
  open();
  int opens = 0;
  QObject::connect(panel.get(), &QuickAccessPanel::openMainWindowRequested, [&] { ++opens; });
  EXPECT_EQ(panel->openButton()->title(), "Open Pelmora");
  EXPECT_EQ(panel->quitButton()->title(), "Stop");
  QTest::mouseClick(panel->quitButton(), Qt::LeftButton, {}, panel->quitButton()->rect().center());
  EXPECT_EQ(quits, 1);
  QTest::mouseClick(panel->openButton(), Qt::LeftButton, {}, panel->openButton()->rect().center());
  EXPECT_EQ(opens, 1);
  // Asking for the main window also hides the panel.
  EXPECT_FALSE(panel->isVisible());
}

// ---------------------------------------------------------------------------
// An agent's approval, answered in the panel, over the real local API.

using Reply = AgentReply;

// The approval fixture stores an account open to agents, pairs or stores an agent, and makes code
// requests over the local API.
class PanelApprovalTest : public QuickAccessPanelTest {
 protected:
  void SetUp() override {
    QuickAccessPanelTest::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so this check keeps a skipped
    // test from storing anything.
    if (IsSkipped()) return;
    // The fifth argument gives agents access. The zero-width space after "me" must be dropped when
    // the question names the account "Bank: me".
    account = store("Bank", "me\u200B", 6, 30, true);
  }

  // Whole seconds of the test clock, used as the time stamp on the agent's requests.
  std::int64_t seconds() const { return static_cast<std::int64_t>(clock.now().secondsSince1970); }

  TestAgent pair(const std::string& name) {
    TestAgent agent;
    const auto answer =
        parseResponse(roundTrip(port, requestText(port, "POST", "/v1/pair", TestAgent::text(agent.pairing(name, seconds())))));
    EXPECT_TRUE(answer && answer->status == 202) << (answer ? answer->status : -1) << " " << (answer ? answer->body : "");
    // After one more second the pending pairing shows in the model; only this agent's request is
    // approved.
    scheduler.advance(1);
    for (const auto& pending : model->pendingPairings()) {
      if (pending.request.agentID == agent.id) {
        model->decidePairing(pending.id, true);
        // The authenticator is answered only when it is actually waiting for an answer.
        if (authenticator.waiting() > 0) {
          authenticator.answer(true);
          drainEvents();
        }
      }
    }
    // The confirm grant makes every code request for this account wait for an answer in the panel.
    model->setGrant(vostrand::GrantMode::confirm, agent.id, account.id, std::nullopt);
    if (authenticator.waiting() > 0) {
      authenticator.answer(true);
      drainEvents();
    }
    return agent;
  }

  // An agent as the broker keeps it, with a confirm grant for the account.
  // Pairing takes names of up to 64 characters, but a stored record is shown
  // as it is; stored before the model starts, so the broker reads it.
  TestAgent storedAgent(const std::string& name) {
    TestAgent agent;
    vostrand::AgentRecord record;
    record.id = agent.id;
    record.name = name;
    record.publicKey = agent.publicKey();
    record.createdAt = clock.now();
    record.grants[account.id] = vostrand::AgentGrant{vostrand::GrantMode::confirm, std::nullopt};
    // The record is in the vault before startedModel runs, so the broker loads it with the rest.
    vault.saveAgents({record});
    return agent;
  }

  std::future<Reply> requestCode(const TestAgent& agent) {
    // Each request needs a fresh challenge, and its session_id is signed into the request.
    const auto challenge = parseResponse(roundTrip(port, requestText(port, "GET", "/v1/challenge")));
    const UUID session = *UUID::parse(nlohmann::json::parse(challenge->body).at("session_id").get<std::string>());
    // The request runs on its own thread because the reply waits for the panel's answer, which
    // this thread has to give.
    return requestCodeOnItsOwnThread(port,
                                     TestAgent::text(agent.request("otp", account.id, session, seconds(), "Aanmelden")));
  }

  // SetUp replaces this with the stored agent-access account.
  OTPAccount account = makeAccount("x", "x");
};

TEST_F(PanelApprovalTest, TheCardAsksAndItsButtonsAnswerTheRequestOnScreen) {
  startedModel();
  preferences->setVerificationWindow(60);
  makePanel();
  open();
  EXPECT_FALSE(panel->approvalCard()->isVisible());
  // The spaces and tags in the name test the cleaning: spaces are collapsed, and the tags stay as
  // literal text.
  const TestAgent agent = pair("  Claude   <b>bot</b> ");

  auto allowed = requestCode(agent);
  // The request reaches the model asynchronously, so the test waits until it is the active
  // approval.
  ASSERT_TRUE(waitUntil([&] { return model->activeApproval().has_value(); }));
  drainEvents();
  EXPECT_TRUE(panel->approvalCard()->isVisible());
  const auto* question = panel->approvalCard()->findChild<PaintedText*>();
  ASSERT_NE(question, nullptr);
  // Both names cleaned (white space collapsed, format characters dropped), as plain text.
  EXPECT_EQ(question->text(), L10n::tr("approval.agent.question", "Claude <b>bot</b>", "Bank: me"));
  EXPECT_EQ(panel->allowButton()->title(), "Sta één keer toe");
  EXPECT_EQ(panel->denyButton()->title(), "Weiger");
  saveShot(panel.get(), "panel-approval");
  QTest::mouseClick(panel->allowButton(), Qt::LeftButton, {}, panel->allowButton()->rect().center());
  // get() blocks until the allowed request is answered, with 200 and the current code.
  const Reply one = allowed.get();
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body.value("otp", ""), vostrand::TOTP::code(account, clock.now()));
  drainEvents();
  EXPECT_FALSE(model->activeApproval());
  EXPECT_FALSE(panel->approvalCard()->isVisible());

  auto denied = requestCode(agent);
  ASSERT_TRUE(waitUntil([&] { return model->activeApproval().has_value(); }));
  drainEvents();
  QTest::mouseClick(panel->denyButton(), Qt::LeftButton, {}, panel->denyButton()->rect().center());
  const Reply two = denied.get();
  // A denial answers 403 with the error approval_denied.
  EXPECT_EQ(two.status, 403);
  EXPECT_EQ(two.body.value("error", ""), "approval_denied");
  drainEvents();
  EXPECT_FALSE(panel->approvalCard()->isVisible());

  // With nothing on screen the buttons do nothing.
  QTest::mouseClick(panel->denyButton(), Qt::LeftButton);
  // The click on the hidden deny button leaves no approval active.
  EXPECT_FALSE(model->activeApproval());
}

TEST_F(PanelApprovalTest, ALongUnbrokenAgentNameWrapsInsideTheCardInBothSchemes) {
  std::string name;  // 120 letters and digits: not one break point
  // Joins DeployAgent0, DeployAgent1 and so on until there are at least 120 characters, then cuts
  // to exactly 120.
  for (int i = 0; name.size() < 120; ++i) name += "DeployAgent" + std::to_string(i);
  name.resize(120);
  // The agent is stored directly because pairing would not take a 120-character name.
  const TestAgent agent = storedAgent(name);
  startedModel();
  makePanel();
  open();
  auto reply = requestCode(agent);
  ASSERT_TRUE(waitUntil([&] { return model->activeApproval().has_value(); }));
  drainEvents();

  QWidget* card = panel->approvalCard();
  ASSERT_TRUE(card->isVisible());
  const auto* question = card->findChild<PaintedText*>();
  ASSERT_NE(question, nullptr);
  const QString asked = L10n::tr("approval.agent.question", QString::fromStdString(name), "Bank: me");
  // The question itself, and what accessibility reads, stay as asked.
  EXPECT_EQ(question->text(), asked);
  EXPECT_EQ(question->accessibleName(), asked);

  const int pad = QuickAccessPanel::kCardPadding;
  // Text must stay at least one padding in from each side of the card.
  const QRectF inside = QRectF(card->rect()).adjusted(pad, pad, -pad, -pad);
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
    Theme::setSchemeOverride(panel.get(), scheme);
    drainEvents();
    // Every laid-out line lies inside the card, above its buttons, and together
    // they show the whole question.
    const std::vector<PaintedText::Line> lines = question->wrappedLines();
    // An unbroken name of 120 characters must still wrap onto at least four lines.
    EXPECT_GE(lines.size(), 4u);
    QString shown;
    for (const PaintedText::Line& line : lines) {
      // Each line's rect is in the question's coordinates and is moved into the card's before
      // checking.
      const QRectF inCard = line.rect.translated(question->mapTo(card, QPoint(0, 0)));
      EXPECT_TRUE(inside.contains(inCard)) << line.text.toStdString() << " at " << inCard.x() << "," << inCard.y()
                                           << " " << inCard.width() << "x" << inCard.height();
      // No line may reach down into the buttons.
      EXPECT_LE(inCard.bottom(), panel->denyButton()->geometry().top());
      shown += line.text;
    }
    EXPECT_LE(lines.back().rect.bottom(), question->height());
    // Any zero-width spaces in the laid-out lines are removed before the text is compared with the
    // question.
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown, asked);
    // The whole card must also fit inside the panel.
    EXPECT_TRUE(QRect(QPoint(0, 0), panel->size()).contains(card->geometry()));
    saveShot(panel.get(), std::string("panel-approval-long-name-") + (scheme == ColorScheme::dark ? "dark" : "light"));
  }

  // Denying answers the waiting request, so get() returns 403 and does not wait forever.
  QTest::mouseClick(panel->denyButton(), Qt::LeftButton, {}, panel->denyButton()->rect().center());
  EXPECT_EQ(reply.get().status, 403);
}

}  // namespace
}  // namespace pelmora::testing
