#include "PelmoraApp/Model/Scheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pelmora {
namespace {

// One day per timer at most: Qt timers take an int of milliseconds.
constexpr double longestPieceSeconds = 86400;

class TimerWork final : public ScheduledWork, public std::enable_shared_from_this<TimerWork> {
 public:
  TimerWork(double seconds, bool repeating, std::function<void()> work)
      : seconds_(std::max(seconds, 0.0)), repeating_(repeating), work_(std::move(work)) {
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
  }
  ~TimerWork() override {
    if (timer_) timer_->deleteLater();
  }

  void start() {
    std::weak_ptr<TimerWork> weak = weak_from_this();
    // The work keeps itself alive until it has run or been cancelled.
    self_ = shared_from_this();
    QObject::connect(timer_, &QTimer::timeout, timer_, [weak] {
      if (auto self = weak.lock()) self->fire();
    });
    clock_.start();
    arm(seconds_);
  }

  void cancel() override {
    cancelled_ = true;
    if (timer_) timer_->stop();
    self_.reset();
  }

 private:
  void arm(double remaining) {
    const double piece = std::min(remaining, longestPieceSeconds);
    timer_->start(static_cast<int>(std::ceil(piece * 1000.0)));
  }

  void fire() {
    if (cancelled_) return;
    const double elapsed = static_cast<double>(clock_.elapsed()) / 1000.0;
    if (elapsed + 0.0005 < seconds_) {
      arm(seconds_ - elapsed);
      return;
    }
    auto keep = shared_from_this();
    if (repeating_) {
      clock_.restart();
      arm(seconds_);
    } else {
      self_.reset();
    }
    work_();
  }

  double seconds_;
  bool repeating_;
  std::function<void()> work_;
  QPointer<QTimer> timer_;
  QElapsedTimer clock_;
  bool cancelled_ = false;
  std::shared_ptr<TimerWork> self_;
};

}  // namespace

std::shared_ptr<ScheduledWork> QtScheduler::after(double seconds, std::function<void()> work) {
  auto scheduled = std::make_shared<TimerWork>(seconds, false, std::move(work));
  scheduled->start();
  return scheduled;
}

std::shared_ptr<ScheduledWork> QtScheduler::every(double seconds, std::function<void()> work) {
  auto scheduled = std::make_shared<TimerWork>(seconds, true, std::move(work));
  scheduled->start();
  return scheduled;
}

}  // namespace pelmora
