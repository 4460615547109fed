/*
 * Implements QtScheduler with two kinds of work object that own themselves. TimerWork drives a
 * single-shot precise QTimer parented to the application. It re-arms the timer in pieces of at
 * most a day and checks a QElapsedTimer, for both one-off and repeating delays. BootTimeWork waits
 * on a timerfd on the boot-time clock, read through a QSocketNotifier. afterIncludingSleep falls
 * back to a TimerWork when that timer cannot be set up. Each object holds a shared_ptr to itself
 * until it runs or is cancelled, so callers may drop the handle; the Qt callbacks hold only weak
 * pointers.
 */
#include "PelmoraApp/Model/Scheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pelmora {
namespace {

// One day per timer at most: Qt timers take an int of milliseconds.
constexpr double longestPieceSeconds = 86400;

class TimerWork final : public ScheduledWork, public std::enable_shared_from_this<TimerWork> {
 public:
  TimerWork(double seconds, bool repeating, std::function<void()> work)
      : seconds_(std::max(seconds, 0.0)), repeating_(repeating), work_(std::move(work)) {
    // The timer belongs to the application object, so it is not destroyed with this work; the
    // destructor hands it to deleteLater, and the QPointer becomes null if the application deletes
    // it first.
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
      // A weak pointer, so a timeout queued after the last reference went away does nothing.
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
    // A long delay is waited in pieces. For 200000 s the pieces are 86400, then 86400 (200000
    // minus about 86400 elapsed, capped), then about 27200; each piece is re-measured from the
    // clock in fire().
    const double piece = std::min(remaining, longestPieceSeconds);
    // Rounding up means the timer never fires before the piece ends; a piece of 0.0004 s becomes 1
    // ms.
    timer_->start(static_cast<int>(std::ceil(piece * 1000.0)));
  }

  void fire() {
    if (cancelled_) return;
    const double elapsed = static_cast<double>(clock_.elapsed()) / 1000.0;
    // Half a millisecond of slack counts a timeout just short of the deadline as due, instead of
    // arming a tiny extra piece.
    if (elapsed + 0.0005 < seconds_) {
      arm(seconds_ - elapsed);
      return;
    }
    // Keeps this object alive through work_(): self_.reset() below, or a cancel() called from
    // inside the work, could otherwise drop the last reference mid-call.
    auto keep = shared_from_this();
    if (repeating_) {
      // The next period is measured from this firing, before the work runs, so the work's own run
      // time does not shift the schedule.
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

// One delay on the boot-time clock. The kernel fires the timer as soon as the
// machine wakes from a sleep that passed its deadline.
class BootTimeWork final : public ScheduledWork, public std::enable_shared_from_this<BootTimeWork> {
 public:
  explicit BootTimeWork(std::function<void()> work) : work_(std::move(work)) {}
  ~BootTimeWork() override { close(); }

  // False when the kernel offers no boot-time timer.
  bool start(double seconds) {
    descriptor_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor_ < 0) return false;
    // A zero time would disarm the timer: wait at least a nanosecond.
    const double delay = std::clamp(seconds, 0.0, longestBootTimeDelay);
    // A delay of 0 gives ceil(0) = 0 nanoseconds, raised to 1; 1.5 s gives tv_sec 1 and tv_nsec
    // 500000000.
    const auto nanoseconds = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(delay * 1e9)), 1);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    if (::timerfd_settime(descriptor_, 0, &when, nullptr) != 0) {
      close();
      return false;
    }
    notifier_ = new QSocketNotifier(static_cast<qintptr>(descriptor_), QSocketNotifier::Read,
                                    QCoreApplication::instance());
    std::weak_ptr<BootTimeWork> weak = weak_from_this();
    // The work keeps itself alive until it has run or been cancelled.
    self_ = shared_from_this();
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [weak] {
      if (auto self = weak.lock()) self->fire();
    });
    return true;
  }

  void cancel() override {
    cancelled_ = true;
    close();
    self_.reset();
  }

 private:
  // About 31 years: its nanoseconds still fit 64 bits.
  static constexpr double longestBootTimeDelay = 1e9;

  void fire() {
    std::uint64_t expirations = 0;
    // Reading drains the expiration count. A failed or short read, such as an early wake on the
    // non-blocking descriptor, leaves the work waiting.
    if (descriptor_ < 0 || ::read(descriptor_, &expirations, sizeof expirations) != sizeof expirations) return;
    if (cancelled_) return;
    auto keep = shared_from_this();
    // Closing first disables and drops the notifier, so the descriptor cannot wake this object a
    // second time.
    close();
    self_.reset();
    work_();
  }

  void close() {
    if (notifier_) {
      notifier_->setEnabled(false);
      notifier_->deleteLater();
      notifier_ = nullptr;
    }
    if (descriptor_ >= 0) {
      ::close(descriptor_);
      descriptor_ = -1;
    }
  }

  std::function<void()> work_;
  int descriptor_ = -1;
  QPointer<QSocketNotifier> notifier_;
  bool cancelled_ = false;
  std::shared_ptr<BootTimeWork> self_;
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

std::shared_ptr<ScheduledWork> QtScheduler::afterIncludingSleep(double seconds, std::function<void()> work) {
  // `work` is copied, not moved, because the fallback below still needs it.
  auto scheduled = std::make_shared<BootTimeWork>(work);
  if (scheduled->start(seconds)) return scheduled;
  return after(seconds, std::move(work));
}

}  // namespace pelmora
