// The agents page on the test display over a real model (vault in an in-memory
// keychain, broker and local API on a free port, the test's clock and timers):
// the overview, adding and approving agents, the detail with its grants, the
// audit list and its event cards, the confirmations, and the pictures of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "PelmoraApp/Codes/CodesTestSupport.h"
#include "PelmoraApp/Agents/AgentAddView.h"
#include "PelmoraApp/Agents/AgentAuditTab.h"
#include "PelmoraApp/Agents/AgentClientCommand.h"
#include "PelmoraApp/Agents/AgentDetailView.h"
#include "PelmoraApp/Agents/AgentOverview.h"
#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Agents/AgentPageParts.h"
#include "PelmoraApp/Agents/AuditEventCard.h"
#include "PelmoraApp/Controls/AppActionMenu.h"
#include "PelmoraApp/Controls/AppSegmentedControl.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/AppToggle.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Controls/UITestSupport.h"
#include "PelmoraApp/Controls/WindowActivation.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"
#include "Support/LoopbackHTTP.h"
#include "Support/TestAgent.h"

namespace pelmora::testing {
namespace {

using vostrand::AgentGrant;
using vostrand::AgentRecord;
using vostrand::AuditEvent;
using vostrand::GrantMode;
using vostrand::OTPAccount;
using vostrand::UUID;
using uitest::click;

// Collects every AppPlainButton under the list's panel, in Qt's findChildren order, which the
// choose helpers treat as the display order. A null list gives an empty list, so the caller's
// ASSERT_GT on the row count fails cleanly instead of dereferencing null.
QList<AppPlainButton*> rowsOf(PopupPanel* list) {
  return list ? list->panel()->findChildren<AppPlainButton*>() : QList<AppPlainButton*>{};
}

// Each call draws a fresh random id and a newly generated Ed25519 key, so two agents made with the
// same name still differ in id and key. The creation time is fixed rather than taken from the test
// clock. Grants default to none, so the agent starts with access to no account.
AgentRecord makeAgent(const std::string& name, bool enabled = true, std::map<UUID, AgentGrant> grants = {}) {
  AgentRecord agent;
  agent.id = UUID::random();
  agent.name = name;
  agent.publicKey = vostrand::Ed25519PrivateKey::generate().publicKey().raw();
  agent.createdAt = vostrand::Date{1'799'000'000};
  agent.enabled = enabled;
  agent.grants = std::move(grants);
  return agent;
}

// The policy decision is always "allowed"; only action and result tell the outcomes apart. The
// accounts list and accountID stay unset, and callers fill them in where an event concerns
// accounts or a code. A null agent makes an event that belongs to no agent.
AuditEvent auditEvent(std::optional<UUID> agent, const std::string& action, const std::string& result, double time) {
  AuditEvent e;
  e.id = UUID::random();
  e.timestamp = vostrand::Date{time};
  e.agentID = agent;
  e.action = action;
  e.policyDecision = "allowed";
  e.result = result;
  return e;
}

// vault, clock, scheduler, authenticator, pasteboard, port and drainEvents are not declared here;
// the tests reach them through the ModelDoubles base.
class AgentPageTest : public ::testing::Test, protected ModelDoubles {
 protected:
  void SetUp() override {
    // Dutch and the light appearance are fixed because the tests compare against Dutch literals
    // such as "Agenten." and "Lokaal actief". A test that switches language sets it back to "nl"
    // itself.
    PELMORA_REQUIRE_DISPLAY();
    preferences->setLanguage("nl");
    preferences->setAppearance("light");
  }

  void TearDown() override {
    // The page was built over *model and lives inside host, so the window goes before the model.
    // The final drain then runs the deferred deletions both leave behind.
    host.reset();
    model.reset();
    drainEvents();
  }

  AppModel& startedModel() {
    // start() brings up the broker and local API; the drain lets the start finish before any view
    // reads the model.
    model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
    model->start();
    drainEvents();
    return *model;
  }

  // The page in a window of its own, in the given scheme.
  AgentPage& showPage(ColorScheme scheme = ColorScheme::light) {
    // A model only gets started here when the test made none. A test that builds its model without
    // start() keeps it unstarted, which is how the no-broker overview is reached.
    if (!model) startedModel();
    host = std::make_unique<QWidget>();
    // The override on the host makes the page and all its children draw in the given scheme,
    // whatever the desktop's own setting.
    Theme::setSchemeOverride(host.get(), scheme);
    host->setAutoFillBackground(true);
    // The fixed size keeps the pictures comparable between runs and is small enough that fifty
    // audit rows overflow and need the scroll bar.
    host->resize(540, 640);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Each call of the close callback counts one close; the back-link check expects exactly 1.
    page = new AgentPage(*model, [this] { ++closes; }, host.get());
    layout->addWidget(page);
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    drainEvents();
    return *page;
  }

  // agentAccess decides whether agents may be granted the account at all. Accounts stored with
  // false show a disabled grant row with a note, and they count toward no agent's keys.
  OTPAccount store(const std::string& issuer, const std::string& name, bool agentAccess) {
    OTPAccount account = makeAccount(issuer, name, 6, 30, agentAccess);
    vault.add(account);
    return account;
  }

  // A pairing request sent to the model's local API, as an agent sends it.
  TestAgent requestPairing(const std::string& name) {
    TestAgent agent;
    // The request carries the test clock's current second, not the wall clock, so it stays valid
    // against the model's notion of now.
    const auto now = static_cast<std::int64_t>(clock.now().secondsSince1970);
    const auto answer = parseResponse(
        roundTrip(port, requestText(port, "POST", "/v1/pair", TestAgent::text(agent.pairing(name, now)))));
    // 202 means the request was accepted but not decided; it appears on the page only after the
    // next tick, once the model refreshes its lists.
    EXPECT_TRUE(answer && answer->status == 202);
    return agent;
  }

  // One tick of the model's clock: it refreshes its lists.
  void tick(double seconds = 1) { scheduler.advance(seconds); }

  // Answers the owner prompt that is waiting.
  void answerPrompt(bool success) {
    // A fatal assertion in a void helper returns only from the helper. The calling test goes on,
    // but it is already marked failed.
    ASSERT_GT(authenticator.waiting(), 0u) << "no owner verification was asked";
    authenticator.answer(success);
    drainEvents();
  }

  // A choice in a pop-up list, made in the active window: until the X server's
  // focus change after the list before reaches Qt, Qt still names that hidden
  // list its focus window, and the late change would close the new list at once.
  static void choose(AppSelect* select, int index) {
    ASSERT_TRUE(uitest::activate(*select->window()));
    // Clicking the field opens the pop-up list; rows are then looked up fresh because the list
    // builds them when it opens.
    click(select->field());
    const auto rows = rowsOf(select->list());
    ASSERT_GT(rows.size(), index);
    click(rows[index]);
  }

  static void choose(AppActionMenu* menu, int index) {
    ASSERT_TRUE(uitest::activate(*menu->window()));
    // Unlike a select, the menu opens on a click on the menu control itself rather than on a field
    // inside it.
    click(menu);
    const auto rows = rowsOf(menu->list());
    ASSERT_GT(rows.size(), index);
    click(rows[index]);
  }

  // qobject_cast gives null when the current route view is of another kind, so an ASSERT_NE on
  // these checks which route is shown.
  AgentOverview* overview() const { return qobject_cast<AgentOverview*>(page->currentView()); }
  AgentAddView* addView() const { return qobject_cast<AgentAddView*>(page->currentView()); }
  AgentDetailView* detail() const { return qobject_cast<AgentDetailView*>(page->currentView()); }

  // The page drawn as it is, for a person to look at.
  void shoot(const std::string& name) {
    // Pending layout and repaint events run first, so the saved picture shows the state the test
    // just set up.
    drainEvents();
    saveShot(host.get(), name);
  }

  // Each preference change made here stays in this test's scope, not in the next test's.
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QWidget> host;
  AgentPage* page = nullptr;
  int closes = 0;
  // Animations are off by default so that route and tab changes finish at once. The transition
  // test turns them back on in its own scope.
  MotionOff motionOff;
};

// ---------------------------------------------------------------------------
// Overview

TEST_F(AgentPageTest, OverviewListsAgentsWithTheirStateAndUsableAccounts) {
  const OTPAccount bank = store("Bank", "alice@example.com", true);
  const OTPAccount mail = store("Mail", "alice", true);
  const OTPAccount closed = store("Closed", "carol", false);
  const double now = clock.now().secondsSince1970;
  // The tab is a control character and is dropped rather than turned into a space, so "Build\tbot"
  // becomes "Buildbot". The runs of spaces fold to one and the ends are trimmed: "Buildbot on CI".
  const AgentRecord builder = makeAgent("  Build\tbot   on  CI ",
                                        true, {{bank.id, {GrantMode::auto_, std::nullopt}},
                                               {mail.id, {GrantMode::confirm, vostrand::Date{now + 30}}},
                                               {closed.id, {GrantMode::auto_, std::nullopt}}});
  // The 200-character name comes out at 160 characters. With only a deny grant the paused agent
  // counts 0 usable keys.
  const AgentRecord paused = makeAgent(std::string(200, 'p'), false, {{bank.id, {GrantMode::deny, std::nullopt}}});
  vault.saveAgents({builder, paused});
  showPage();

  AgentOverview* view = overview();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->heading()->firstText(), "Agenten.");
  EXPECT_EQ(view->heading()->secondText(), L10n::tr("agents.connected.heading", 2));
  EXPECT_FALSE(view->pendingBanner()->isVisible());
  EXPECT_FALSE(view->showsEmptyText());
  const auto rows = view->rows();
  // Two rows, one per stored agent, in the order they were saved.
  ASSERT_EQ(rows.size(), 2u);
  // Names from outside: control characters dropped, white space folded, at most 160 characters.
  EXPECT_EQ(rows[0]->name(), "Buildbot on CI");
  EXPECT_EQ(rows[1]->name(), QString(160, 'p'));
  // The count is 2: the auto grant on Bank and the unexpired confirm grant on Mail. The auto grant
  // on Closed does not count, because that account was stored without agent access.
  EXPECT_EQ(rows[0]->stateLine(), L10n::tr("agent.status.keys.other", L10n::tr("Actief"), 2));
  EXPECT_EQ(rows[1]->stateLine(), L10n::tr("agent.status.keys.other", L10n::tr("Gepauzeerd"), 0));
  EXPECT_EQ(rows[0]->dot()->color(), TextColor::accent);
  EXPECT_EQ(rows[1]->dot()->color(), TextColor::muted);
  EXPECT_EQ(rows[0]->settingsButton()->accessibleLabel(), L10n::tr("agent.settings.for", "Buildbot on CI"));
  EXPECT_EQ(rows[0]->settingsButton()->toolTip(), "Toegang en audit");
  EXPECT_TRUE(view->addButton()->isEnabled());
  EXPECT_EQ(view->statusText()->text(), "Lokaal actief");
  EXPECT_EQ(view->statusDot()->color(), TextColor::accent);
  ASSERT_TRUE(view->showsFingerprint());
  EXPECT_EQ(view->fingerprintLine()->text(), L10n::tr("agent.server.fingerprint", model->agentServerFingerprint()));
  // The fingerprint shown is the model's own, 40 characters, and it can be selected with the mouse
  // so it can be copied.
  EXPECT_EQ(model->agentServerFingerprint().size(), 40);
  EXPECT_TRUE(view->fingerprintLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
  shoot("agents-overview-light");

  // The confirm grant runs out after 30 seconds: counted against the clock from the next drawing on.
  tick(31);
  // After 31 seconds the Mail grant, which ran for 30, has expired. The count drops to 1 and the
  // singular form "agent.status.keys.one" is used.
  EXPECT_EQ(view->rows()[0]->stateLine(), L10n::tr("agent.status.keys.one", L10n::tr("Actief"), 1));

  // The back link leaves the page.
  click(view->backLink());
  EXPECT_EQ(closes, 1);
}

TEST_F(AgentPageTest, OverviewWithoutABrokerOrAgents) {
  // The model has not started its local API.
  model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
  showPage();
  AgentOverview* view = overview();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->heading()->secondText(), L10n::tr("agents.connected.heading", 0));
  EXPECT_TRUE(view->showsEmptyText());
  EXPECT_TRUE(view->rows().empty());
  EXPECT_FALSE(view->addButton()->isEnabled());
  EXPECT_EQ(view->statusText()->text(), "Agentserver niet actief");
  EXPECT_EQ(view->statusDot()->color(), TextColor::muted);
  EXPECT_FALSE(view->showsFingerprint());
  // Clicking a disabled button delivers no clicked signal, so the route must stay the overview.
  click(view->addButton());
  EXPECT_EQ(page->route(), AgentRoute::overview()) << "a disabled add button ignores clicks";
  shoot("agents-overview-no-broker");
}

TEST_F(AgentPageTest, BannerAndAddButtonLeadToTheAddRoute) {
  showPage();
  EXPECT_FALSE(overview()->pendingBanner()->isVisible());
  // The banner appears only after the tick that lets the model pick up the request. The one/other
  // plural keys switch between 1 and 2 requests.
  requestPairing("Een");
  tick();
  ASSERT_TRUE(overview()->pendingBanner()->isVisible());
  EXPECT_EQ(overview()->pendingBanner()->text(), L10n::tr("agents.requests.one", 1));
  requestPairing("Twee");
  tick();
  EXPECT_EQ(overview()->pendingBanner()->text(), L10n::tr("agents.requests.other", 2));
  shoot("agents-overview-requests");

  // A profile exists before the add route is ever opened. Entering through the add button replaces
  // it, which the next check proves.
  const QString firstProfile = page->addProfile();
  click(overview()->addButton());
  ASSERT_NE(addView(), nullptr);
  // Going into add counts as a forward move; the back link later flips the direction to backwards.
  EXPECT_TRUE(page->navigationForward());
  EXPECT_NE(page->addProfile(), firstProfile);
  QTest::keyClicks(addView()->nameField(), "Codex");
  EXPECT_EQ(page->addName(), "Codex");
  const QString profile = page->addProfile();

  // Back, and in again through the banner: the name and profile stay.
  click(addView()->backLink());
  ASSERT_NE(overview(), nullptr);
  EXPECT_FALSE(page->navigationForward());
  // The banner leads to the same add route as the button, but without resetting the name or the
  // profile.
  click(overview()->pendingBanner());
  ASSERT_NE(addView(), nullptr);
  EXPECT_EQ(addView()->nameField()->text(), "Codex");
  EXPECT_EQ(page->addProfile(), profile);
  // Navigating to the route shown changes nothing, not even the direction.
  page->navigate(AgentRoute::add());
  EXPECT_TRUE(page->navigationForward());

  // Through the add button the name is empty and the profile new.
  page->navigate(AgentRoute::overview());
  click(overview()->addButton());
  EXPECT_EQ(addView()->nameField()->text(), "");
  EXPECT_NE(page->addProfile(), profile);
}

TEST_F(AgentPageTest, RoutesAndTabsChangeWithTheirTransitionsAndLeaveNothingBehind) {
  const AgentRecord agent = makeAgent("Agent");
  vault.saveAgents({agent});
  showPage();
  // Animations are turned on for this test only, so the leaving and entering views briefly
  // coexist.
  MotionOff motionOn(false);
  ASSERT_FALSE(Motion::shared().reduceMotion()) << "the desktop has its animations switched off";
  // Route views are direct children of the scroll area's widget. During a transition the leaving
  // and the entering views are both there, so the count is 2.
  const auto routeViews = [&] {
    return page->scrollArea()->widget()->findChildren<AgentRouteView*>(QString(), Qt::FindDirectChildrenOnly);
  };
  const auto visibleTabs = [&] {
    int shown = 0;
    for (QWidget* tab : detail()->findChildren<AgentTabHost*>().front()->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly)) {
      shown += tab->isVisible() ? 1 : 0;
    }
    return shown;
  };

  page->navigate(AgentRoute::detail(agent.id));
  EXPECT_EQ(routeViews().size(), 2) << "the overview leaves while the detail comes in";
  ASSERT_TRUE(waitUntil([&] { return routeViews().size() == 1; }));
  EXPECT_EQ(routeViews().front(), page->currentView());
  // Once the transition is done no slide offset may remain; the view sits at the page's inset and
  // top padding.
  EXPECT_EQ(page->currentView()->pos(), QPoint(AgentPage::kInset, AgentPage::kTopPadding));

  page->setDetailTab(AgentDetailTab::audit);
  // During the tab transition both tab widgets are visible; when it ends only the audit tab is.
  EXPECT_EQ(visibleTabs(), 2);
  ASSERT_TRUE(waitUntil([&] { return visibleTabs() == 1; }));
  ASSERT_NE(detail()->auditTab(), nullptr);
  EXPECT_EQ(detail()->auditTab()->pos(), QPoint(0, 0));
  // A fade would leave a graphics effect on the widget; it must be removed when the animation
  // ends.
  EXPECT_EQ(detail()->auditTab()->graphicsEffect(), nullptr) << "left fully opaque";

  // A second change while the first still runs: each leaving view still goes.
  page->navigate(AgentRoute::add());
  page->navigate(AgentRoute::overview());
  ASSERT_TRUE(waitUntil([&] { return routeViews().size() == 1; }));
  EXPECT_NE(overview(), nullptr);
  EXPECT_EQ(page->currentView()->pos(), QPoint(AgentPage::kInset, AgentPage::kTopPadding));
  EXPECT_EQ(page->currentView()->graphicsEffect(), nullptr);
}

TEST_F(AgentPageTest, LeavingTheSectionDropsTheViewState) {
  const AgentRecord agent = makeAgent("Agent");
  vault.saveAgents({agent});
  showPage();
  click(overview()->addButton());
  QTest::keyClicks(addView()->nameField(), "Codex");
  const QString profile = page->addProfile();
  page->setAuditFilter("Codes");
  // Hiding the page leaves the section. Showing it again starts over: overview route, empty name,
  // a new 8-character profile, and the filter back at "Alles".
  page->hide();
  drainEvents();
  EXPECT_FALSE(page->isActive());
  page->show();
  drainEvents();
  EXPECT_TRUE(page->isActive());
  EXPECT_EQ(page->route(), AgentRoute::overview());
  ASSERT_NE(overview(), nullptr);
  EXPECT_EQ(page->addName(), "");
  EXPECT_NE(page->addProfile(), profile);
  EXPECT_EQ(page->addProfile().size(), 8);
  EXPECT_EQ(page->auditFilter(), "Alles");
}

// ---------------------------------------------------------------------------
// Adding and approving

TEST_F(AgentPageTest, NameRuleAndCopyingTheInstructions) {
  showPage();
  click(overview()->addButton());
  AgentAddView* view = addView();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->showsCopyLink());
  // A name of only spaces counts as empty, so no copy link appears.
  QTest::keyClicks(view->nameField(), "   ");
  EXPECT_FALSE(view->showsCopyLink()) << "spaces only";
  // The field now holds "   Codex ". It is trimmed to "Codex", which is the name that appears in
  // the instructions as pair 'Codex'.
  QTest::keyClicks(view->nameField(), "Codex ");
  ASSERT_TRUE(view->showsCopyLink());
  EXPECT_TRUE(view->showsWaitingText());
  shoot("agents-add-light");

  // Something else is on the clipboard first, so the check proves the copy replaced it.
  pasteboard->otherProgramCopies("earlier");
  click(view->copyLink());
  const QString expected = AgentClientCommand::pairingInstructions("Codex", page->addProfile(),
                                                                   model->agentServerFingerprint());
  ASSERT_TRUE(pasteboard->text);
  EXPECT_EQ(QString::fromStdString(*pasteboard->text), expected);
  // Unlike a code, the instructions are not marked secret, which is why the 600-second tick below
  // leaves them on the clipboard.
  EXPECT_FALSE(pasteboard->secret);
  EXPECT_EQ(model->notice(), "Agentinstructies gekopieerd");
  EXPECT_TRUE(expected.contains("pair 'Codex'"));
  EXPECT_TRUE(expected.contains("--profile " + page->addProfile() + " pin-server " + model->agentServerFingerprint()));
  // Unlike a code, the instructions stay on the clipboard.
  tick(600);
  EXPECT_EQ(QString::fromStdString(pasteboard->text.value_or("")), expected);

  // An invisible joiner inside the name (pasted) makes it invalid again.
  view->nameField()->setText(QString("Co") + QChar(0x200D) + "dex");
  EXPECT_FALSE(view->showsCopyLink());
}

TEST_F(AgentPageTest, RequestCardsAreRefusedAtOnceAndApprovedAfterVerification) {
  showPage();
  click(overview()->addButton());
  // The four spaces fold to one: "Eerste agent". The second name is trimmed: "Tweede agent".
  const TestAgent first = requestPairing("Eerste    agent");
  tick();
  const TestAgent second = requestPairing("  Tweede agent ");
  tick();
  AgentAddView* view = addView();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->showsWaitingText());
  auto cards = view->cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]->name(), "Eerste agent");
  EXPECT_EQ(cards[1]->name(), "Tweede agent");
  EXPECT_EQ(cards[0]->fingerprintLine(), L10n::tr("agent.key.fingerprint", first.fingerprint()));
  EXPECT_EQ(cards[1]->fingerprintLine(), L10n::tr("agent.key.fingerprint", second.fingerprint()));
  // An agent key's fingerprint is shown with 16 characters, against 40 for the server's.
  EXPECT_EQ(first.fingerprint().size(), 16u);
  shoot("agents-add-requests-light");

  // Refusing asks nobody.
  click(cards[0]->refuseButton());
  // A refusal goes straight to the model without any owner prompt, and it removes the first card,
  // leaving only the second request.
  EXPECT_EQ(authenticator.prompts(), 0u);
  EXPECT_EQ(model->notice(), "Koppeling geweigerd");
  EXPECT_FALSE(page->approvedAgentID());
  ASSERT_EQ(view->cards().size(), 1u);
  EXPECT_EQ(view->cards()[0]->agentID(), second.id);

  // Approving asks for the owner; a refusal changes nothing.
  click(view->cards()[0]->approveButton());
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("Koppel deze agent aan Pelmora"));
  // The page records which agent it approved as soon as the prompt is raised, before the owner
  // answers. That lets it open the agent once the model lists it.
  EXPECT_EQ(page->approvedAgentID(), second.id);
  answerPrompt(false);
  EXPECT_EQ(model->notice(), "Actie niet bevestigd");
  // With the verification refused, the page stays on add and the card remains, ready for another
  // try.
  EXPECT_EQ(page->route(), AgentRoute::add());
  ASSERT_EQ(view->cards().size(), 1u);

  // Approved: the page opens the new agent on its access tab.
  page->setDetailTab(AgentDetailTab::audit);
  click(view->cards()[0]->approveButton());
  answerPrompt(true);
  EXPECT_EQ(model->notice(), "Agent gekoppeld · stel nu rechten in");
  EXPECT_EQ(page->route(), AgentRoute::detail(second.id));
  EXPECT_TRUE(page->navigationForward());
  EXPECT_EQ(page->detailTab(), AgentDetailTab::access);
  // The approved id is cleared once its detail has opened, so a later list change does not reopen
  // it.
  EXPECT_FALSE(page->approvedAgentID());
  ASSERT_NE(detail(), nullptr);
  EXPECT_EQ(detail()->title(), "Tweede agent");
  EXPECT_EQ(detail()->fingerprintLine(), L10n::tr("agent.key.fingerprint", second.fingerprint()));
  ASSERT_NE(detail()->accessTab(), nullptr);
}

TEST_F(AgentPageTest, TheAgentListRuleWaitsForTheApprovedAgentAndLeavesAGoneOne) {
  const AgentRecord one = makeAgent("Een");
  const AgentRecord two = makeAgent("Twee");
  vault.saveAgents({one, two});
  showPage();
  // Opening with agents listed is no change of the list.
  EXPECT_EQ(page->route(), AgentRoute::overview());

  // An approved agent that the model does not list yet: nothing, also when
  // the list changes for another reason.
  const UUID pending = UUID::random();
  // The model does not list this id yet, so nothing may move while the page waits for it.
  page->setApprovedAgentID(pending);
  page->navigate(AgentRoute::detail(one.id));
  // Dropping "Twee" changes the list, but the agent shown and the awaited one are both unaffected,
  // so the route stays.
  vault.saveAgents({one});
  tick();
  EXPECT_EQ(page->route(), AgentRoute::detail(one.id));
  EXPECT_EQ(page->approvedAgentID(), pending);

  // The agent shown goes away: back to the overview, backwards.
  vault.saveAgents({two});
  tick();
  EXPECT_EQ(page->route(), AgentRoute::overview());
  EXPECT_FALSE(page->navigationForward());
  ASSERT_NE(overview(), nullptr);

  // The approved agent appears (while another detail is open): its detail wins.
  page->navigate(AgentRoute::detail(two.id));
  AgentRecord approved = makeAgent("Nieuw");
  approved.id = pending;
  // The awaited id shows up while another agent's detail is open; opening the approved agent takes
  // precedence.
  vault.saveAgents({approved});
  tick();
  EXPECT_EQ(page->route(), AgentRoute::detail(pending));
  EXPECT_FALSE(page->approvedAgentID());
}

TEST_F(AgentPageTest, RevokingAsksFirstAndReturnsToTheOverview) {
  const AgentRecord agent = makeAgent("Build agent");
  vault.saveAgents({agent});
  showPage();
  // The filter and tab set here are reset when a detail is opened from the overview row.
  page->setAuditFilter("Codes");
  page->setDetailTab(AgentDetailTab::audit);
  click(overview()->rows()[0]->settingsButton());
  EXPECT_EQ(page->route(), AgentRoute::detail(agent.id));
  EXPECT_EQ(page->detailTab(), AgentDetailTab::access) << "the detail always opens on access";
  EXPECT_EQ(page->auditFilter(), "Alles");
  ASSERT_NE(detail()->accessTab(), nullptr);

  click(detail()->accessTab()->revokeLink());
  DestructiveConfirmation* dialog = page->revokeConfirmation();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->title(), "Agent intrekken? Alle rechten vervallen direct.");
  EXPECT_EQ(page->revokeCandidate(), agent.id);
  // Cancelling clears the candidate without any prompt, and the agent stays with the broker.
  click(dialog->cancelButton());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(page->revokeCandidate());
  EXPECT_EQ(authenticator.prompts(), 0u);
  EXPECT_EQ(model->brokerAgents().size(), 1u);

  // Return cancels too; the question comes back in the language chosen since.
  preferences->setLanguage("en");
  click(detail()->accessTab()->revokeLink());
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->title(), L10n::translate("en", "Agent intrekken? Alle rechten vervallen direct.", {}));
  EXPECT_NE(dialog->title(), "Agent intrekken? Alle rechten vervallen direct.");
  QTest::keyClick(dialog, Qt::Key_Return);
  drainEvents();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(page->revokeCandidate());
  EXPECT_EQ(authenticator.prompts(), 0u);
  preferences->setLanguage("nl");

  click(detail()->accessTab()->revokeLink());
  // The dialog closes and the candidate is cleared before the owner answers; only the verification
  // prompt remains.
  click(page->revokeConfirmation()->destructiveButton());
  EXPECT_FALSE(page->revokeConfirmation()->isVisible());
  EXPECT_FALSE(page->revokeCandidate());
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("Trek agenttoegang in"));
  answerPrompt(true);
  EXPECT_TRUE(model->brokerAgents().empty());
  EXPECT_EQ(model->notice(), "Agent ingetrokken");
  EXPECT_EQ(page->route(), AgentRoute::overview());
  EXPECT_FALSE(page->navigationForward());
  EXPECT_TRUE(overview()->showsEmptyText());
}

// ---------------------------------------------------------------------------
// Detail and grants

TEST_F(AgentPageTest, GrantControlsFollowTheStoredGrant) {
  const OTPAccount bank = store("Bank", "alice", true);
  const OTPAccount closed = store("Closed", "carol", false);
  const AgentRecord agent = makeAgent("Build agent");
  vault.saveAgents({agent});
  showPage();
  page->navigate(AgentRoute::detail(agent.id));
  AgentAccessTab* tab = detail()->accessTab();
  ASSERT_NE(tab, nullptr);
  // The closed account gets a row too, but a disabled one with a note, because agents may not be
  // granted it.
  ASSERT_EQ(tab->rows().size(), 2u);
  AccountGrantRow* bankRow = tab->row(bank.id);
  AccountGrantRow* closedRow = tab->row(closed.id);
  EXPECT_EQ(bankRow->label(), "Bank: alice");
  EXPECT_EQ(bankRow->modeSelect()->selectedTitle(), "Geen");
  EXPECT_TRUE(bankRow->modeSelect()->isEnabled());
  EXPECT_FALSE(bankRow->expiryMenu()->isEnabled());
  EXPECT_FALSE(bankRow->showsAccessNote());
  EXPECT_EQ(closedRow->modeSelect()->selectedTitle(), "Geen");
  EXPECT_FALSE(closedRow->modeSelect()->isEnabled());
  EXPECT_FALSE(closedRow->expiryMenu()->isEnabled());
  EXPECT_TRUE(closedRow->showsAccessNote());
  // Gives the Bank grant as stored for this agent, or nullopt when no grant exists.
  const auto stored = [&]() -> std::optional<AgentGrant> {
    for (const auto& record : model->brokerAgents()) {
      if (record.id != agent.id) continue;
      const auto found = record.grants.find(bank.id);
      if (found != record.grants.end()) return found->second;
    }
    return std::nullopt;
  };

  // Refused verification: the select goes back to what is stored.
  choose(bankRow->modeSelect(), 1);
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("Wijzig rechten voor deze agent"));
  answerPrompt(false);
  // The select shows the chosen mode until the model answers; a refusal puts it back on what is
  // stored.
  EXPECT_EQ(bankRow->modeSelect()->selectedTitle(), "Geen");
  EXPECT_FALSE(stored());

  // A first grant has no expiry.
  choose(bankRow->modeSelect(), 1);
  answerPrompt(true);
  bankRow = detail()->accessTab()->row(bank.id);
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::auto_, std::nullopt}));
  EXPECT_EQ(bankRow->modeSelect()->selectedTitle(), "Automatisch");
  EXPECT_TRUE(bankRow->expiryMenu()->isEnabled());
  EXPECT_EQ(bankRow->expiryMenu()->toolTip(), "Geen vervaldatum");
  EXPECT_EQ(model->notice(), "Agentrecht bijgewerkt");

  // One hour from the moment of the choice (the verification window is open now).
  const vostrand::Date choice = clock.now();
  choose(bankRow->expiryMenu(), 1);
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::auto_, choice.adding(3600)}));
  EXPECT_EQ(bankRow->expiryMenu()->toolTip(), L10n::tr("agent.access.until", L10n::dateTime(choice.adding(3600))));
  shoot("agents-detail-access-light");

  // Confirm keeps the expiry; choosing the mode shown asks the model again.
  choose(bankRow->modeSelect(), 2);
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::confirm, choice.adding(3600)}));
  QSignalSpy notices(model.get(), &AppModel::noticeChanged);
  // Choosing the mode already shown is not skipped; the model is asked again and emits a notice,
  // and the stored grant stays the same.
  choose(bankRow->modeSelect(), 2);
  EXPECT_GE(notices.count(), 1) << "the model was called again";
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::confirm, choice.adding(3600)}));

  // Seven days from a later moment replaces the earlier expiry.
  tick(100);
  const vostrand::Date later = clock.now();
  choose(bankRow->expiryMenu(), 3);
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::confirm, later.adding(604800)}));
  choose(bankRow->expiryMenu(), 0);
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::confirm, std::nullopt}));

  // No access is stored as a deny grant without expiry; the menu closes.
  choose(bankRow->expiryMenu(), 2);
  choose(bankRow->modeSelect(), 0);
  EXPECT_EQ(stored(), (AgentGrant{GrantMode::deny, std::nullopt}));
  EXPECT_FALSE(bankRow->expiryMenu()->isEnabled());
}

TEST_F(AgentPageTest, EnableSwitchShowsTheStoredState) {
  const AgentRecord agent = makeAgent("Build agent");
  vault.saveAgents({agent});
  showPage();
  page->navigate(AgentRoute::detail(agent.id));
  AppToggle* toggle = detail()->enableSwitch();
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(toggle->accessibleLabel(), "Agent actief");
  click(toggle);
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("Wijzig agenttoegang"));
  answerPrompt(false);
  // The switch follows what is stored, not the click, so a refused verification leaves it on.
  EXPECT_TRUE(toggle->isOn()) << "a refused verification leaves the switch as stored";
  EXPECT_TRUE(model->brokerAgents()[0].enabled);
  click(toggle);
  answerPrompt(true);
  EXPECT_FALSE(model->brokerAgents()[0].enabled);
  EXPECT_FALSE(toggle->isOn());
  // After the tick the detail is rebuilt from the model, and it still shows the agent as off.
  tick();
  ASSERT_NE(detail(), nullptr);
  EXPECT_FALSE(detail()->enableSwitch()->isOn());
  // The overview shows the agent paused.
  page->navigate(AgentRoute::overview());
  EXPECT_EQ(overview()->rows()[0]->dot()->color(), TextColor::muted);
}

TEST_F(AgentPageTest, WithoutAccountsTheAccessTabSaysSo) {
  // The trailing zero-width space is dropped, then the 170 characters are cut to 160.
  const AgentRecord agent = makeAgent(std::string(170, 'n') + "\u200B");
  vault.saveAgents({agent});
  showPage(ColorScheme::dark);
  page->navigate(AgentRoute::detail(agent.id));
  ASSERT_NE(detail(), nullptr);
  EXPECT_EQ(detail()->title(), QString(160, 'n'));
  EXPECT_TRUE(detail()->accessTab()->showsEmptyText());
  EXPECT_TRUE(detail()->accessTab()->rows().empty());
  // Revoking stays possible even when the agent has no account rows.
  EXPECT_TRUE(detail()->accessTab()->revokeLink()->isVisible());
  shoot("agents-detail-empty-dark");
}

// ---------------------------------------------------------------------------
// Audit

class AgentAuditTest : public AgentPageTest {
 protected:
  // 80 events of the agent, newest first in the model: code requests (every
  // third) among account listings and pairing steps; and one of another agent.
  void seed() {
    vault.add(bank);
    agent = makeAgent("Build agent");
    other = makeAgent("Ander");
    vault.saveAgents({agent, other});
    std::vector<AuditEvent> log;  // oldest first, as stored
    // All events lie in the past. The other agent's event at start - 1 is the oldest, so it comes
    // first in the stored log.
    const double start = clock.now().secondsSince1970 - 10000;
    log.push_back(auditEvent(other.id, "otp", "issued", start - 1));
    for (int i = 0; i < 80; ++i) {
      // For i divisible by 3: a code request, issued for odd i and approval_denied for even i. i %
      // 3 == 1 gives an account listing, and i % 3 == 2 a rate-limited pairing step.
      AuditEvent e = i % 3 == 0   ? auditEvent(agent.id, "otp", i % 2 ? "issued" : "approval_denied", start + i)
                     : i % 3 == 1 ? auditEvent(agent.id, "accounts", "listed", start + i)
                                  : auditEvent(agent.id, "pair", "rate_limited", start + i);
      if (e.action == "accounts") e.accounts = std::vector<vostrand::AuditAccount>{{bank.id, "Bank: alice"}};
      if (e.action == "otp") e.accountID = bank.id;
      log.push_back(e);
    }
    vault.saveAudit(log);
  }

  AgentAuditTab* openAudit() {
    page->navigate(AgentRoute::detail(agent.id));
    AgentDetailView* view = detail();
    // A missing detail means the route did not open, so the caller gets null to assert on.
    if (!view) return nullptr;
    // Through the segmented control, as the user does.
    const auto segments = view->tabSwitch()->segments();
    // Segment 1 is the audit tab; segments.value returns null if the switch has fewer segments.
    click(segments.value(1));
    return view->auditTab();
  }

  OTPAccount bank = makeAccount("Bank", "alice", 6, 30, true);
  AgentRecord agent;
  AgentRecord other;
};

TEST_F(AgentAuditTest, ListsTheFiftyNewestOfTheAgentByFilter) {
  seed();
  showPage();
  AgentAuditTab* tab = openAudit();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(page->detailTab(), AgentDetailTab::audit);
  auto rows = tab->rows();
  // Only the 50 newest of the agent's 80 events are listed. The other agent's event is never among
  // them.
  ASSERT_EQ(rows.size(), 50u);
  // Newest first: event 79 (an account listing), 78 (a refused code), 77 (a
  // refused pairing step), 76 ...
  EXPECT_EQ(rows[0]->label(), "Accounts bekeken");
  EXPECT_EQ(rows[1]->label(), "Geweigerd");
  EXPECT_EQ(rows[2]->label(), "Verzoek geweigerd");
  EXPECT_EQ(rows[3]->label(), "Accounts bekeken");
  EXPECT_EQ(rows[4]->label(), "Code verstrekt");
  EXPECT_EQ(rows[0]->timeText(), L10n::time(model->auditEvents()[0].timestamp));
  // The row shows only the time of day, not the date.
  EXPECT_FALSE(rows[0]->timeText().contains("2027")) << "the time alone";
  EXPECT_TRUE(tab->showsClearLink());
  EXPECT_FALSE(tab->showsEmptyText());
  shoot("agents-audit-light");
  // The fifty rows are longer than the page: the application's own scroll bar.
  EXPECT_LE(uitest::thumbDistance(host->grab().toImage(), host.get(), page->scrollArea()->verticalScrollBar()), 3);

  choose(tab->filterSelect(), 1);
  EXPECT_EQ(page->auditFilter(), "Codes");
  rows = tab->rows();
  // 27 rows, not 17: the filter is applied before the 50 limit. It matches all 27 code events of i
  // = 0, 3, ..., 78, not only those among the 50 newest.
  ASSERT_EQ(rows.size(), 27u);
  for (AuditRow* row : rows) EXPECT_TRUE(row->label() == "Code verstrekt" || row->label() == "Geweigerd");
  choose(tab->filterSelect(), 2);
  // The "Overig" filter matches the 80 - 27 = 53 other events, which the limit cuts to 50.
  EXPECT_EQ(tab->rows().size(), 50u);
  EXPECT_EQ(tab->rows()[0]->label(), "Accounts bekeken");
  EXPECT_EQ(tab->rows()[1]->label(), "Verzoek geweigerd");

  // The filter outlives a trip to the access tab.
  page->setDetailTab(AgentDetailTab::access);
  page->setDetailTab(AgentDetailTab::audit);
  EXPECT_EQ(page->auditFilter(), "Overig");
  EXPECT_EQ(detail()->auditTab()->rows().size(), 50u);

  // An agent without events of its own: the empty text, and the clear link
  // for the others' events.
  page->navigate(AgentRoute::detail(other.id));
  // The tab is reset to access first so that the click on segment 1 really switches to audit.
  page->setDetailTab(AgentDetailTab::access);
  click(detail()->tabSwitch()->segments().value(1));
  tab = detail()->auditTab();
  ASSERT_NE(tab, nullptr);
  choose(tab->filterSelect(), 2);
  // The other agent's only event is a code request, so "Overig" leaves nothing. The clear link
  // stays because the log as a whole is not empty.
  EXPECT_TRUE(tab->showsEmptyText()) << "its one event is a code request";
  EXPECT_TRUE(tab->showsClearLink());
}

TEST_F(AgentAuditTest, InformationButtonsOpenOneDetailAtATime) {
  seed();
  showPage();
  AgentAuditTab* tab = openAudit();
  ASSERT_NE(tab, nullptr);
  const auto rows = tab->rows();
  // The pointer over a row draws its button fully.
  const QPointF inside = QPointF(rows[2]->rect().center());
  // A synthetic enter event at the row's centre; the page tracks the hovered event and highlights
  // only that row's button.
  QEnterEvent enter(inside, inside, rows[2]->mapToGlobal(inside));
  QApplication::sendEvent(rows[2], &enter);
  EXPECT_EQ(page->hoveredAuditEventID(), rows[2]->eventID());
  EXPECT_TRUE(rows[2]->infoButton()->isHighlighted());
  EXPECT_FALSE(rows[0]->infoButton()->isHighlighted());
  EXPECT_EQ(rows[0]->infoButton()->toolTip(), L10n::tr("audit.details.help"));
  // The leave event clears the hovered id and the highlight.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(rows[2], &leave);
  EXPECT_FALSE(page->hoveredAuditEventID());
  EXPECT_FALSE(rows[2]->infoButton()->isHighlighted());

  click(rows[0]->infoButton());
  ASSERT_NE(tab->popover(), nullptr);
  ASSERT_TRUE(tab->popover()->isVisible());
  EXPECT_EQ(page->selectedAuditEventID(), rows[0]->eventID());
  AuditEventCard* card = tab->popover()->card();
  EXPECT_EQ(card->title(), "Accounts bekeken");
  EXPECT_EQ(card->caption(), L10n::tr("audit.accounts.viewed"));
  EXPECT_EQ(card->sectionTexts(), QStringList{"Bank: alice"});
  EXPECT_EQ(card->time(), L10n::dateTime(model->auditEvents()[0].timestamp));
  // In a left-to-right layout the pop-over's centre lies to the left of the button's left edge.
  EXPECT_LT(tab->popover()->geometry().center().x(), rows[0]->infoButton()->mapToGlobal(QPoint(0, 0)).x())
      << "on the button's leading side";
  {
    // The pop-over is a window of its own and is missing from the host's grab, so it is painted
    // onto the picture at its position relative to the host.
    QImage shot = host->grab().toImage();
    QPainter painter(&shot);
    painter.drawPixmap(tab->popover()->geometry().topLeft() - host->geometry().topLeft(), tab->popover()->grab());
    painter.end();
    EXPECT_TRUE(shot.save(QString::fromStdString((artifactsDir() / "agents-audit-detail-light.png").string())));
  }

  // Another row's button, on the first click: only that row's detail. While
  // a pop-over is open its window takes the press (it holds the pointer), and
  // the release comes to the window under the pointer once it has gone.
  const auto clickWhileOpen = [&](AuditEventPopover* open, QWidget* button) {
    const QPoint target = button->mapToGlobal(button->rect().center());
    // The press goes to the open pop-over's window, which closes it. The release then goes to the
    // host at the same point on screen, where the next row's button is.
    QTest::mousePress(open->windowHandle(), Qt::LeftButton, {}, open->mapFromGlobal(target));
    drainEvents();
    QTest::mouseRelease(host->windowHandle(), Qt::LeftButton, {}, host->mapFromGlobal(target));
    drainEvents();
  };
  QPointer<AuditEventPopover> first = tab->popover();
  clickWhileOpen(first, rows[1]->infoButton());
  ASSERT_NE(tab->popover(), nullptr) << "the press went no further than closing the open detail";
  EXPECT_EQ(tab->popover()->eventID(), rows[1]->eventID());
  // The QPointer is null once the first pop-over is deleted; either gone or hidden counts.
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_EQ(tab->popover()->card()->title(), "Geweigerd");
  // A code event gets the "SLEUTEL" caption. Its section text is the model's label for the
  // account, since that event has no recorded accounts.
  EXPECT_EQ(tab->popover()->card()->caption(), "SLEUTEL");
  EXPECT_EQ(tab->popover()->card()->sectionTexts(), QStringList{"Bank: alice"}) << "the model's label for the account";

  // Its own row's button closes it and opens nothing.
  clickWhileOpen(tab->popover(), rows[1]->infoButton());
  EXPECT_FALSE(page->selectedAuditEventID());
  EXPECT_TRUE(!tab->popover() || !tab->popover()->isVisible());

  // Dismissed: no row selected; the same button opens it again.
  click(rows[1]->infoButton());
  ASSERT_NE(tab->popover(), nullptr);
  // Escape dismisses the pop-over and clears the selection. The same button then opens it again on
  // the first click.
  QTest::keyClick(tab->popover(), Qt::Key_Escape);
  drainEvents();
  EXPECT_FALSE(page->selectedAuditEventID());
  EXPECT_TRUE(!tab->popover() || !tab->popover()->isVisible());
  click(rows[1]->infoButton());
  ASSERT_NE(tab->popover(), nullptr);
  EXPECT_TRUE(tab->popover()->isVisible());
  QTest::keyClick(tab->popover(), Qt::Key_Escape);
  drainEvents();
}

TEST_F(AgentAuditTest, ClearingAsksFirstAndEmptiesTheWholeLog) {
  seed();
  showPage();
  AgentAuditTab* tab = openAudit();
  ASSERT_NE(tab, nullptr);
  click(tab->clearLink());
  DestructiveConfirmation* dialog = page->clearConfirmation();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->title(), "Auditgeschiedenis van alle agents wissen?");
  // Escape cancels: no prompt, and the log keeps all 81 events, the 80 of this agent plus the
  // other agent's.
  QTest::keyClick(dialog, Qt::Key_Escape);
  drainEvents();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(page->confirmClear());
  EXPECT_EQ(model->auditEvents().size(), 81u);

  click(tab->clearLink());
  click(page->clearConfirmation()->destructiveButton());
  EXPECT_FALSE(page->confirmClear());
  EXPECT_EQ(authenticator.lastReason(), L10n::tr("Wis de agent-auditgeschiedenis"));
  answerPrompt(true);
  // The clear covers the whole log, the other agent's event included. The rebuilt tab then shows
  // the empty text without a clear link.
  EXPECT_TRUE(model->auditEvents().empty());
  tab = detail()->auditTab();
  EXPECT_TRUE(tab->rows().empty());
  EXPECT_TRUE(tab->showsEmptyText());
  EXPECT_FALSE(tab->showsClearLink());
}

TEST_F(AgentPageTest, EventCardsShowWhatTheEventConcerned) {
  const OTPAccount renamed = store("Bank", "now", true);
  model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
  model->start();
  drainEvents();
  // Each card is built from one event and the model's current accounts, with no page around it.
  const auto cardFor = [&](const AuditEvent& e) { return std::make_unique<AuditEventCard>(e, model->accounts()); };
  const UUID agent = UUID::random();

  AuditEvent listing = auditEvent(agent, "accounts", "listed", 1'800'000'000);
  std::vector<vostrand::AuditAccount> three{{UUID::random(), "Een"}, {UUID::random(), "Twee  \t drie"},
                                            {UUID::random(), "Vier"}};
  listing.accounts = three;
  auto card = cardFor(listing);
  // "Twee  \t drie" is folded to "Twee drie": the tab is dropped and the spaces merge.
  EXPECT_EQ(card->sectionTexts(), (QStringList{"Een", "Twee drie", "Vier"}));
  ASSERT_NE(card->accountList(), nullptr);
  // Three accounts give a list 72 high; twelve give 220, and all twelve texts are still present.
  EXPECT_EQ(card->accountList()->height(), 72);
  EXPECT_EQ(card->width(), 300);
  std::vector<vostrand::AuditAccount> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({UUID::random(), "Account " + std::to_string(i)});
  listing.accounts = twelve;
  card = cardFor(listing);
  EXPECT_EQ(card->accountList()->height(), 220);
  EXPECT_EQ(card->sectionTexts().size(), 12);
  // An empty recorded list and a missing one are told apart: empty means no accounts were listed,
  // a missing list gets the legacy text.
  listing.accounts = std::vector<vostrand::AuditAccount>{};
  EXPECT_EQ(cardFor(listing)->sectionTexts(), QStringList{L10n::tr("audit.accounts.empty")});
  listing.accounts.reset();
  EXPECT_EQ(cardFor(listing)->sectionTexts(), QStringList{L10n::tr("audit.accounts.legacy")});
  // A refused listing is a plain event: title and time only.
  AuditEvent refused = auditEvent(agent, "accounts", "rate_limited", 1'800'000'000);
  card = cardFor(refused);
  EXPECT_EQ(card->title(), "Verzoek geweigerd");
  EXPECT_TRUE(card->caption().isEmpty());
  EXPECT_TRUE(card->sectionTexts().isEmpty());

  AuditEvent code = auditEvent(agent, "otp", "issued", 1'800'000'000);
  // The recorded label wins over the current one. "Bank:  then " folds to "Bank: then ", 11
  // characters, and the x's are cut to 149, making 160.
  code.accounts = std::vector<vostrand::AuditAccount>{{renamed.id, "Bank:  then " + std::string(200, 'x')}};
  code.accountID = renamed.id;
  card = cardFor(code);
  EXPECT_EQ(card->caption(), "SLEUTEL");
  EXPECT_EQ(card->sectionTexts(), QStringList{"Bank: then " + QString(149, 'x')}) << "recorded, cleaned, at most 160";
  code.accounts = std::vector<vostrand::AuditAccount>{};
  // With no recorded accounts the card falls back to the account's current label, "Bank: now".
  EXPECT_EQ(cardFor(code)->sectionTexts(), QStringList{"Bank: now"});
  const UUID gone = UUID::random();
  code.accountID = gone;
  // An id the model no longer knows is shown as its UUID string; with no id at all the card shows
  // the unknown-key text.
  EXPECT_EQ(cardFor(code)->sectionTexts(), QStringList{QString::fromStdString(gone.uuidString())});
  code.accountID.reset();
  EXPECT_EQ(cardFor(code)->sectionTexts(), QStringList{L10n::tr("audit.key.unknown")});

  // The card's fill and secondary text in both schemes.
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    listing.accounts = three;
    card = cardFor(listing);
    Theme::setSchemeOverride(card.get(), scheme);
    const QImage image = card->grab().toImage();
    // A point 6 from the right edge at mid height must be the scheme's surface colour within a
    // distance of 2.
    EXPECT_LE(uitest::distance(image.pixelColor(card->width() - 6, card->height() / 2), Theme::surface(scheme)), 2)
        << (scheme == ColorScheme::dark ? "dark" : "light");
    image.save(QString::fromStdString(
        (artifactsDir() / (scheme == ColorScheme::dark ? "agents-event-card-dark.png" : "agents-event-card-light.png"))
            .string()));
  }
}

// ---------------------------------------------------------------------------
// Appearance and language

TEST_F(AgentPageTest, EveryRouteInDarkAndInEveryLanguage) {
  const OTPAccount bank = store("Bank", "alice@example.com", true);
  store("Closed", "carol", false);
  const AgentRecord agent = makeAgent("Build agent", true, {{bank.id, {GrantMode::confirm, std::nullopt}}});
  vault.saveAgents({agent});
  showPage(ColorScheme::dark);
  // The pending request makes the banner appear in the dark overview picture.
  requestPairing("Codex");
  tick();
  shoot("agents-overview-dark");
  click(overview()->addButton());
  QTest::keyClicks(addView()->nameField(), "Codex");
  shoot("agents-add-dark");
  page->navigate(AgentRoute::detail(agent.id));
  shoot("agents-detail-access-dark");

  for (const char* code : {"en", "fr", "de", "es", "nl"}) {
    preferences->setLanguage(code);
    // Changing the preference alone is not enough for the test; the LanguageChange event makes the
    // page translate its views.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(page, &change);
    drainEvents();
    ASSERT_NE(detail(), nullptr);
    const auto segments = detail()->tabSwitch()->segments();
    EXPECT_EQ(segments.size(), 2);
    // The fingerprint line must still be built from the agent's key after each change of language.
    EXPECT_EQ(detail()->fingerprintLine(), L10n::tr("agent.key.fingerprint", agent.fingerprint()));
    page->navigate(AgentRoute::overview());
    EXPECT_EQ(overview()->heading()->firstText(), L10n::translate(code, "Agenten.", {}));
    EXPECT_NE(overview()->statusText()->text(), "") << code;
    shoot(std::string("agents-overview-") + code);
    page->navigate(AgentRoute::detail(agent.id));
    shoot(std::string("agents-detail-access-") + code);
  }
  // Proves the English translation differs, so the heading checks in the loop distinguish the
  // languages.
  EXPECT_EQ(L10n::translate("en", "Agenten.", {}), "Agents.");
}

}  // namespace
}  // namespace pelmora::testing
