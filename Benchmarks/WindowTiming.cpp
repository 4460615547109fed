// WindowTiming: the application as a user starts it, timed from the outside in.
// scripts/bench-window.sh runs it; see there.
//
//   WindowTiming seed N    stores N accounts in the application's own keychain
//                          service (the session's Secret Service) and exits
//   WindowTiming launch    starts the application as main() does and prints one
//                          JSON line of milliseconds, then deletes one account
//                          in the window and puts it back
//   WindowTiming open [--reduce-motion] [--tray] [--paints]
//                          starts the application the same way and leaves it
//                          running until it is stopped, with motion on or off,
//                          the window open or closed to the tray; prints one
//                          JSON line once the window has painted its cards and
//                          settled (scripts/bench-idle.sh measures it from there);
//                          with --paints, then one JSON line per second of the
//                          frames drawn and the paint events by widget class
//                          with their area in pixels (this watching costs CPU
//                          time of its own: not for the idle figure)
//   WindowTiming bare      no application: a plain Qt window whose one 2-point
//                          strip redraws, every second, the frames of the code
//                          cards' bar (a quarter-second linear sweep over
//                          1/30 of 458 points on the cards' frame clock, a
//                          frame when the end moves); what those frames cost
//                          in Qt itself, for comparison with "open" (prints
//                          the same ready line)
//
// "launch" measures from PELMORA_LAUNCH_NS (the wall-clock nanoseconds at which
// the script started the process; the program's own start when it is unset):
//   background_ms   the window's background painted and shown
//   launch_ms       the launch step (model start, onboarding decision) done
//   first_card_ms   the first code card painted and shown
// and, from the click on the delete confirmation's button:
//   delete_ms       the list painted without the account
// The application differs from the real one only where a timed run needs it:
// no single-instance claim, a free port for the local API, and an owner check
// that always agrees at once (a real one waits for a password).
#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Look/FrameClock.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/OwnerAuthenticator.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Shell/MainWindow.h"
#include "PelmoraApp/Shell/MainWindowSheets.h"
#include "PelmoraApp/Shell/PelmoraApplication.h"
#include "PelmoraApp/Shell/RootView.h"
#include "VostrandCore/Keychain/Vault.h"

namespace {

using vostrand::OTPAccount;

std::int64_t wallNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::int64_t programStart = wallNanoseconds();

std::int64_t launchStart() {
  const char* given = std::getenv("PELMORA_LAUNCH_NS");
  return given != nullptr ? std::atoll(given) : programStart;
}

double millisecondsSince(std::int64_t start) { return double(wallNanoseconds() - start) / 1e6; }

class AgreeingOwner final : public pelmora::OwnerAuthenticator {
 public:
  void authenticate(const QString&, std::function<void(bool)> reply) override { reply(true); }
};

// Notes the first paint of a widget that `wanted` accepts; `done` runs once the
// paint cycle it belongs to has ended (the window shown with it).
class PaintWatch : public QObject {
 public:
  PaintWatch(std::function<bool(QObject*)> wanted, std::function<void()> done)
      : wanted_(std::move(wanted)), done_(std::move(done)) {
    qApp->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() && wanted_(watched)) {
      seen_ = true;
      qApp->removeEventFilter(this);
      QTimer::singleShot(0, qApp, done_);
    }
    return false;
  }

 private:
  std::function<bool(QObject*)> wanted_;
  std::function<void()> done_;
  bool seen_ = false;
};

bool insideCodesList(QObject* object) {
  for (QObject* o = object; o != nullptr; o = o->parent()) {
    if (qobject_cast<pelmora::CodeCard*>(o)) return true;
  }
  return false;
}

int seed(int count) {
  std::vector<OTPAccount> accounts;
  for (int i = 0; i < count; ++i) {
    accounts.emplace_back(vostrand::UUID::random(), "Dienst " + std::to_string(i),
                          "gebruiker" + std::to_string(i) + "@example.org", "JBSWY3DPEHPK3PXP",
                          vostrand::OTPAlgorithm::sha1, 6, 30, false);
  }
  const auto added = vostrand::Vault::shared().addMissing(accounts);
  std::printf("{\"seeded\":%zu}\n", added.size());
  return added.size() == static_cast<std::size_t>(count) ? 0 : 1;
}

int launch(int argc, char** argv) {
  const std::int64_t start = launchStart();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelmora"));
  QApplication::setDesktopFileName(QStringLiteral("pelmora"));

  AgreeingOwner owner;
  pelmora::PelmoraApplication::Options options;
  options.model.ownerAuthenticator = &owner;
  options.model.port = 0;
  pelmora::PelmoraApplication pelmora(std::move(options));

  struct Times {
    double background = -1, launch = -1, firstCard = -1, deletion = -1;
    std::size_t accounts = 0;
  } times;
  std::optional<OTPAccount> deleted;
  std::int64_t clicked = 0;
  std::vector<std::unique_ptr<PaintWatch>> watches;

  auto finish = [&] {
    std::printf(
        "{\"background_ms\":%.1f,\"launch_ms\":%.1f,\"first_card_ms\":%.1f,\"delete_ms\":%.1f,\"accounts\":%zu}\n",
        times.background, times.launch, times.firstCard, times.deletion, times.accounts);
    std::fflush(stdout);
    if (deleted) vostrand::Vault::shared().add(*deleted);
    QApplication::exit(0);
  };

  // Deletes the first account of the list through the confirmation, as a user does.
  auto deleteOne = [&] {
    pelmora::RootView* root = pelmora.mainWindow()->rootView();
    pelmora::AppModel& model = pelmora.model();
    if (model.accounts().empty()) {
      std::fprintf(stderr, "no account to delete\n");
      return finish();
    }
    deleted = model.accounts().front();
    root->setDeleteCandidate(*deleted);
    QCoreApplication::processEvents();
    pelmora::DeleteConfirmation* dialog = root->sheets()->deleteConfirmation();
    if (dialog == nullptr) {
      std::fprintf(stderr, "no delete confirmation\n");
      return finish();
    }
    QTimer::singleShot(300, qApp, [&, root, dialog] {
      auto changed = std::make_shared<QMetaObject::Connection>();
      *changed = QObject::connect(&pelmora.model(), &pelmora::AppModel::accountsChanged, qApp, [&, changed, root] {
        QObject::disconnect(*changed);
        watches.push_back(std::make_unique<PaintWatch>(
            [root](QObject* o) { return root->isAncestorOf(static_cast<QWidget*>(o)); },
            [&] {
              times.deletion = millisecondsSince(clicked);
              times.accounts = pelmora.model().accounts().size();
              finish();
            }));
      });
      clicked = wallNanoseconds();
      dialog->deleteButton()->click();
    });
  };

  pelmora.launch();
  pelmora::RootView* root = pelmora.mainWindow()->rootView();
  // The launch step may already have run while the window was shown.
  if (root->didResolveLaunch()) times.launch = millisecondsSince(start);
  QObject::connect(root, &pelmora::RootView::launchResolved, qApp, [&] { times.launch = millisecondsSince(start); });
  watches.push_back(std::make_unique<PaintWatch>(
      [root](QObject* o) { return root->isAncestorOf(static_cast<QWidget*>(o)); },
      [&] { times.background = millisecondsSince(start); }));
  watches.push_back(std::make_unique<PaintWatch>(insideCodesList, [&] {
    times.firstCard = millisecondsSince(start);
    // A moment for the window to settle, as a user would take one.
    QTimer::singleShot(1000, qApp, deleteOne);
  }));
  // Nothing painted in time: report what there is.
  QTimer::singleShot(120000, qApp, finish);
  return QApplication::exec();
}

// Frames and paint events of every second: what an idle window keeps drawing.
class PaintCount : public QObject {
 public:
  PaintCount() {
    qApp->installEventFilter(this);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { report(); });
    timer->start(1000);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && watched->isWidgetType()) ++frames_;
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      Count& count = classes_[watched->metaObject()->className()];
      ++count.events;
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) count.pixels += rect.width() * rect.height();
    }
    return false;
  }

 private:
  struct Count {
    long long events = 0, pixels = 0;
  };

  void report() {
    std::printf("{\"second\":%lld,\"frames\":%d,\"paints\":{", static_cast<long long>(wallNanoseconds() / 1000000000),
                frames_);
    const char* separator = "";
    for (const auto& [name, count] : classes_) {
      std::printf("%s\"%s\":[%lld,%lld]", separator, name.c_str(), count.events, count.pixels);
      separator = ",";
    }
    std::printf("}}\n");
    std::fflush(stdout);
    frames_ = 0;
    classes_.clear();
  }

  int frames_ = 0;
  std::map<std::string, Count> classes_;
};

// The application left to itself, for the idle cost measured from outside.
int open(int argc, char** argv, bool reduceMotion, bool toTray, bool countPaints) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelmora"));
  QApplication::setDesktopFileName(QStringLiteral("pelmora"));
  pelmora::Preferences::standard().setObject(QString::fromLatin1(pelmora::Motion::kReduceMotionPreference),
                                             reduceMotion);

  AgreeingOwner owner;
  pelmora::PelmoraApplication::Options options;
  options.model.ownerAuthenticator = &owner;
  options.model.port = 0;
  pelmora::PelmoraApplication pelmora(std::move(options));

  std::vector<std::unique_ptr<PaintWatch>> watches;
  std::unique_ptr<PaintCount> paints;
  watches.push_back(std::make_unique<PaintWatch>(insideCodesList, [&] {
    if (toTray) pelmora.mainWindow()->close();
    // The launch's own work (first paints, the keychain's first reads) is over
    // well before this.
    QTimer::singleShot(3000, qApp, [&] {
      std::printf("{\"ready\":true,\"pid\":%lld,\"accounts\":%zu,\"reduce_motion\":%s,\"window\":\"%s\"}\n",
                  static_cast<long long>(QCoreApplication::applicationPid()), pelmora.model().accounts().size(),
                  pelmora::Motion::shared().reduceMotion() ? "true" : "false",
                  pelmora.mainWindow()->isVisible() ? "open" : "tray");
      std::fflush(stdout);
      if (countPaints) paints = std::make_unique<PaintCount>();
    });
  }));
  pelmora.launch();
  return QApplication::exec();
}

// The frames of a second's bar sweep in a window with nothing else in it.
int bare(int argc, char** argv) {
  QApplication application(argc, argv);
  constexpr int kWidth = 458;
  class Strip : public QWidget {
   public:
    explicit Strip(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    void setFill(double fill) {
      const int before = int(std::lround(fill_));
      fill_ = fill;
      const int after = int(std::lround(fill_));
      if (after != before) update(QRect(std::min(before, after), 0, std::abs(after - before), height()));
    }
    double fill() const { return fill_; }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.fillRect(rect(), QColor(242, 235, 224));
      p.fillRect(QRectF(0, 0, std::lround(fill_), height()), QColor(184, 74, 41));
    }

   private:
    double fill_ = kWidth;
  };
  QWidget window;
  window.resize(540, 700);
  auto* strip = new Strip(&window);
  strip->setGeometry(24, 300, kWidth, 2);
  window.show();
  QTimer second;
  pelmora::FrameClock::Movement sweep;
  QObject::connect(&second, &QTimer::timeout, strip, [&] {
    const double share = kWidth / 30.0;  // a second of a 30-second period
    const double from = strip->fill() < share ? kWidth : strip->fill();
    sweep.run(250, QEasingCurve::Linear, [strip, from, share](double t) { strip->setFill(from - t * share); });
  });
  second.start(1000);
  QTimer::singleShot(3000, qApp, [] {
    std::printf("{\"ready\":true,\"pid\":%lld,\"window\":\"bare\"}\n",
                static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc == 3) return seed(std::atoi(argv[2]));
  if (mode == "launch") return launch(argc, argv);
  if (mode == "bare") return bare(argc, argv);
  if (mode == "open") {
    bool reduceMotion = false, toTray = false, countPaints = false;
    for (int i = 2; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--reduce-motion") {
        reduceMotion = true;
      } else if (option == "--tray") {
        toTray = true;
      } else if (option == "--paints") {
        countPaints = true;
      } else {
        std::fprintf(stderr, "unknown option %s\n", argv[i]);
        return 2;
      }
    }
    return open(argc, argv, reduceMotion, toTray, countPaints);
  }
  std::fprintf(stderr,
               "usage: WindowTiming seed N | WindowTiming launch | "
               "WindowTiming open [--reduce-motion] [--tray] [--paints] | WindowTiming bare\n");
  return 2;
}
