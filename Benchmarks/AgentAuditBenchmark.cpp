// The audit tab of the agents page with the log at its 500-event cap, on the
// offscreen platform: opening the tab (its 50 rows built, laid out and
// painted), changing its filter, and the filter pass over the whole log alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <memory>

#include "PelmoraApp/Agents/AgentAuditTab.h"
#include "PelmoraApp/Agents/AgentDetailView.h"
#include "PelmoraApp/Agents/AgentPage.h"
#include "PelmoraApp/Agents/AuditPresentation.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "agent-audit-benchmark";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A model whose broker holds 500 audit events (the cap): 450 of the agent
// shown, a third of them code requests, and 50 of another agent.
struct Setup : ModelDoubles {
  Setup() {
    application();
    Motion::shared().setReduceMotionPreference(true);
    preferences->setLanguage("nl");
    agent.id = vostrand::UUID::random();
    agent.name = "Build agent";
    agent.publicKey = vostrand::Ed25519PrivateKey::generate().publicKey().raw();
    vostrand::AgentRecord other = agent;
    other.id = vostrand::UUID::random();
    vault.saveAgents({agent, other});
    std::vector<vostrand::AuditEvent> log;
    const double start = clock.now().secondsSince1970 - 100000;
    for (int i = 0; i < 500; ++i) {
      vostrand::AuditEvent event;
      event.id = vostrand::UUID::random();
      event.timestamp = vostrand::Date{start + i * 60};
      event.agentID = i % 10 == 0 ? other.id : agent.id;
      event.action = i % 3 == 0 ? "otp" : (i % 3 == 1 ? "accounts" : "pair");
      event.policyDecision = "allowed";
      event.result = i % 3 == 0 ? "issued" : (i % 3 == 1 ? "listed" : "approved");
      if (event.action == "accounts") event.accounts = std::vector<vostrand::AuditAccount>{};
      log.push_back(event);
    }
    vault.saveAudit(log);
    model = std::make_unique<AppModel>(modelDependencies(preferences.get()));
    model->start();
    drainEvents();

    window = std::make_unique<QWidget>();
    Theme::setSchemeOverride(window.get(), ColorScheme::light);
    window->resize(540, 620);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new AgentPage(*model, [] {}, window.get());
    layout->addWidget(page);
    window->show();
    drainEvents();
    page->navigate(AgentRoute::detail(agent.id));
    drainEvents();
  }

  AgentAuditTab* auditTab() const {
    auto* detail = qobject_cast<AgentDetailView*>(page->currentView());
    return detail ? detail->auditTab() : nullptr;
  }

  ScopedPreferences preferences;
  vostrand::AgentRecord agent;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QWidget> window;
  AgentPage* page = nullptr;
};

// Opening the audit tab: the two filter passes, 50 rows built, the layout
// and the paint of the window.
void BM_OpenAuditTabAtTheCap(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    setup.page->setDetailTab(AgentDetailTab::access);
    drainEvents();
    QElapsedTimer elapsed;
    elapsed.start();
    setup.page->setDetailTab(AgentDetailTab::audit);
    drainEvents();
    state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
  }
  state.counters["rows"] = double(setup.auditTab()->rows().size());
}
BENCHMARK(BM_OpenAuditTabAtTheCap)->Unit(benchmark::kMillisecond)->UseManualTime();

// Choosing another filter on the open tab: rows kept or built, laid out and painted.
void BM_FilterAuditTabAtTheCap(benchmark::State& state) {
  Setup setup;
  setup.page->setDetailTab(AgentDetailTab::audit);
  drainEvents();
  const QString filters[] = {AuditPresentation::codesFilter(), AuditPresentation::otherFilter(),
                             AuditPresentation::allFilter()};
  int next = 0;
  for (auto _ : state) {
    setup.page->setAuditFilter(filters[next++ % 3]);
    drainEvents();
  }
}
BENCHMARK(BM_FilterAuditTabAtTheCap)->Unit(benchmark::kMillisecond);

// The listing alone: one agent's events that pass the filter, at most 50.
void BM_ListingPassAtTheCap(benchmark::State& state) {
  Setup setup;
  const auto& log = setup.model->auditEvents();
  for (auto _ : state) {
    benchmark::DoNotOptimize(AuditPresentation::listed(log, setup.agent.id, AuditPresentation::codesFilter()));
  }
  state.counters["log"] = double(log.size());
}
BENCHMARK(BM_ListingPassAtTheCap)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmora::testing
