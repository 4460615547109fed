// An agent pairs with the running application as the user would set it up: the
// instructions copied from the agents page are run through a shell with the
// real pelmora-agent, the request card shows the fingerprint the client
// printed, approving opens the agent's detail, and a grant there makes the
// account appear in the client's list. Real time and timers, the main window
// on the test display, the model's local API on a free port.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "PelmoraAgent/AgentTestSupport.h"
#include "PelmoraApp/Agents/AgentAddView.h"
#include "PelmoraApp/Agents/AgentClientCommand.h"
#include "PelmoraApp/Agents/AgentDetailView.h"
#include "PelmoraApp/Agents/AgentOverview.h"
#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::windowtest {
namespace {

using testing::drainEvents;
using testing::waitUntil;

class PairingEndToEnd : public WindowTest {
 protected:
  // The client's environment: its own profile store, and the model's port.
  std::map<std::string, std::optional<std::string>> clientEnvironment() const {
    return {{"PELMORA_AGENT_DIRECTORY", (store_.path() / "agent").string()},
            {"PELMORA_AGENT_BASE_URL", "http://127.0.0.1:" + std::to_string(port)}};
  }

  // A command line of the instructions, with the real client in the place of
  // the one this test program would name.
  std::vector<std::string> shellCommand(const QString& line, const QString& client) const {
    const QString program = AgentClientCommand::shellQuoted(QString::fromUtf8(PELMORA_AGENT_PROGRAM));
    EXPECT_TRUE(line.startsWith(client + " ")) << line.toStdString();
    return {"/bin/sh", "-c", (program + line.mid(client.size())).toStdString()};
  }

  testing::TemporaryDirectory store_;
};

TEST_F(PairingEndToEnd, CopiedInstructionsPairTheClientAndAGrantListsTheAccount) {
  const OTPAccount bank = this->store("Bank", "alice@example.com", true);
  this->store("Closed", "carol", false);
  // Real time: the client signs its requests with the system clock.
  AppModel::Dependencies d = dependencies();
  d.clock = nullptr;
  d.scheduler = nullptr;
  model = std::make_unique<AppModel>(d);
  showWindow();
  root().showSection(Section::agent);
  auto* page = qobject_cast<AgentPage*>(root().page(Section::agent));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->isActive());
  ASSERT_TRUE(model->apiRunning());

  // The overview's way back leads to the settings; coming back starts afresh.
  auto* overview = qobject_cast<AgentOverview*>(page->currentView());
  ASSERT_NE(overview, nullptr);
  const QString firstProfile = page->addProfile();
  click(overview->backLink());
  EXPECT_EQ(root().selection(), Section::settings);
  EXPECT_FALSE(page->isActive());
  root().showSection(Section::agent);
  ASSERT_TRUE(page->isActive());
  EXPECT_NE(page->addProfile(), firstProfile);

  // Name the agent and copy its instructions.
  overview = qobject_cast<AgentOverview*>(page->currentView());
  ASSERT_NE(overview, nullptr);
  click(overview->addButton());
  auto* add = qobject_cast<AgentAddView*>(page->currentView());
  ASSERT_NE(add, nullptr);
  const QString name = QStringLiteral("Build \"bot\" O'Brien");
  QTest::keyClicks(add->nameField(), name);
  click(add->copyLink());
  ASSERT_TRUE(pasteboard->text);
  const QStringList lines = QString::fromStdString(*pasteboard->text).split(u'\n');
  ASSERT_EQ(lines.size(), 14);
  const QString client = AgentClientCommand::clientCommand(AgentClientCommand::runningLocations());
  const QString profile = page->addProfile();
  EXPECT_EQ(lines[8], client + " --profile " + profile + " pin-server " + model->agentServerFingerprint());

  // The agent pins the server and asks to be paired.
  {
    testing::ChildProcess pin(shellCommand(lines[8], client), clientEnvironment());
    const auto pinned = pin.finish();
    ASSERT_EQ(pinned.status, 0) << pinned.err;
    EXPECT_EQ(pinned.out, "Pelmora-server geverifieerd en vastgezet.\n");
  }
  testing::ChildProcess pair(shellCommand(lines[9], client), clientEnvironment());
  const std::string announced = pair.readLine().value_or("");
  const QRegularExpressionMatch printed =
      QRegularExpression(QStringLiteral("sleutelafdruk ([0-9a-f]{16}) ")).match(QString::fromStdString(announced));
  ASSERT_TRUE(printed.hasMatch()) << announced;
  const QString fingerprint = printed.captured(1);

  // The request card shows what the client printed.
  ASSERT_TRUE(waitUntil([&] { return !add->cards().empty(); })) << "no request card appeared";
  ASSERT_EQ(add->cards().size(), 1u);
  PairingRequestCard* card = add->cards()[0];
  EXPECT_EQ(card->name(), name);
  EXPECT_EQ(card->fingerprintLine(), L10n::tr("agent.key.fingerprint", fingerprint));
  save(screenshot(page), "agents-e2e-request.png");

  // Approving, after the owner's verification, opens the new agent's detail.
  click(card->approveButton());
  ASSERT_TRUE(waitUntil([&] { return authenticator.waiting() > 0; }));
  authenticator.answer(true);
  ASSERT_TRUE(waitUntil([&] { return page->route().isDetail(); })) << "the detail did not open";
  auto* detail = qobject_cast<AgentDetailView*>(page->currentView());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->title(), name);
  EXPECT_EQ(detail->fingerprintLine(), L10n::tr("agent.key.fingerprint", fingerprint));
  EXPECT_EQ(page->detailTab(), AgentDetailTab::access);
  const auto paired = pair.finish();
  EXPECT_EQ(paired.status, 0) << paired.err;
  EXPECT_NE(paired.out.find("Gekoppeld."), std::string::npos) << paired.out;

  const std::vector<std::string> listCommand{PELMORA_AGENT_PROGRAM, "--profile", profile.toStdString(), "accounts"};
  {
    testing::ChildProcess list(listCommand, clientEnvironment());
    const auto before = list.finish();
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, "{\"accounts\":[]}\n");
  }

  // A grant on the account makes it appear in the agent's list.
  AccountGrantRow* row = detail->accessTab() ? detail->accessTab()->row(bank.id) : nullptr;
  ASSERT_NE(row, nullptr);
  click(row->modeSelect()->field());
  const auto options = row->modeSelect()->list()->panel()->findChildren<AppPlainButton*>();
  ASSERT_EQ(options.size(), 3);
  click(options[1]);
  ASSERT_TRUE(waitUntil([&] { return row->modeSelect()->selectedTitle() == "Automatisch"; }));
  save(screenshot(page), "agents-e2e-granted.png");
  testing::ChildProcess list(listCommand, clientEnvironment());
  const auto after = list.finish();
  ASSERT_EQ(after.status, 0) << after.err;
  const auto accounts = nlohmann::json::parse(after.out).at("accounts");
  ASSERT_EQ(accounts.size(), 1u) << after.out;
  EXPECT_EQ(accounts[0].at("id"), bank.id.uuidString());
  EXPECT_EQ(accounts[0].at("issuer"), "Bank");
  EXPECT_EQ(accounts[0].at("name"), "alice@example.com");
}

}  // namespace
}  // namespace pelmora::windowtest
