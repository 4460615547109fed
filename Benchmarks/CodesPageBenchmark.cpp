// The main window's code list with 1,000 accounts, on the offscreen platform:
// the CPU time of one tick of the clock (the model sets the new time, the
// page updates the cards in view and the window repaints), with motion off and
// with motion on (the tick's animations included), and the time from building
// the page to the first painted list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <ctime>
#include <memory>

#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Codes/CodesPage.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "VostrandCore/Foundation/BundleIdentity.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "codes-page-benchmark";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

double processCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A model with `count` accounts over an in-memory keychain, its clock driven by hand.
struct Setup : ModelDoubles {
  explicit Setup(int count) {
    application();
    std::vector<vostrand::OTPAccount> accounts;
    for (int i = 0; i < count; ++i) {
      accounts.emplace_back(vostrand::UUID::random(), "Dienst " + std::to_string(i), "me", "JBSWY3DPEHPK3PXP",
                            vostrand::OTPAlgorithm::sha1, 6, 30, i % 3 == 0);
    }
    vault.addMissing(accounts);
  }

  // The application's start: the model is made and started (it loads the
  // accounts from the vault and starts its clock).
  void startModel() {
    window.reset();
    model.reset();
    // Each start as a fresh launch: a clipboard of its own and a port not yet used.
    AppModel::Dependencies dependencies = modelDependencies(preferences.get());
    dependencies.pasteboard = std::make_shared<FakePasteboard>();
    dependencies.port = freeLoopbackPort();
    model = std::make_unique<AppModel>(std::move(dependencies));
    model->start();
    drainEvents();
  }

  // The page in a 540 × 700 window, shown and painted once.
  void showPage() {
    window = std::make_unique<QWidget>();
    Theme::setSchemeOverride(window.get(), ColorScheme::light);
    window->resize(540, 620);
    page = new CodesPage(*model, window.get());
    page->setGeometry(window->rect());
    window->show();
    drainEvents();
  }

  // One tick of the model's one-second timer, with the work it posts and
  // the repaint it causes.
  void tick() { scheduler.advance(1); }

  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QWidget> window;
  CodesPage* page = nullptr;
};

void setMotion(bool on) { Motion::shared().setReduceMotionPreference(!on); }

// Motion off: the tick's own work and one repaint of what changed.
void BM_TickThousandAccountsMotionOff(benchmark::State& state) {
  Setup setup(1000);
  setMotion(false);
  setup.startModel();
  setup.showPage();
  for (auto _ : state) setup.tick();
  state.counters["cards_built"] = double(setup.page->builtCardCount());
}
BENCHMARK(BM_TickThousandAccountsMotionOff)->Unit(benchmark::kMillisecond);

// Motion on, as a user sees it: the tick and every animation frame it starts
// (bar, code colour), run to their end; the process CPU time per tick.
void BM_TickThousandAccountsMotionOn(benchmark::State& state) {
  Setup setup(1000);
  setMotion(true);
  setup.startModel();
  setup.showPage();
  double cpu = 0;
  for (auto _ : state) {
    const double before = processCPUSeconds();
    setup.tick();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(2);
    }
    cpu += processCPUSeconds() - before;
  }
  state.counters["cpu_ms_per_tick"] = cpu * 1000.0 / double(state.iterations());
  setMotion(false);
}
BENCHMARK(BM_TickThousandAccountsMotionOn)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// From the start of the model (which loads the 1,000 accounts from the vault)
// and the building of the page to the first painted card of the list.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<CodeCard*>(watched)) painted = true;
    return false;
  }
  bool painted = false;
};

void BM_ConstructionToFirstPaintedList(benchmark::State& state) {
  Setup setup(1000);
  setMotion(false);
  for (auto _ : state) {
    FirstPaint watcher;
    application().installEventFilter(&watcher);
    QElapsedTimer elapsed;
    elapsed.start();
    setup.startModel();
    setup.showPage();
    while (!watcher.painted) QCoreApplication::processEvents();
    state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
    application().removeEventFilter(&watcher);
    state.PauseTiming();
    setup.window.reset();
    setup.model.reset();
    drainEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConstructionToFirstPaintedList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
}  // namespace pelmora::testing
