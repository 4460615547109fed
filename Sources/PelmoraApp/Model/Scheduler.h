#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace pelmora {

// A delayed or repeating piece of work on the main thread. Dropping the handle
// does not cancel it; cancel() does.
class ScheduledWork {
 public:
  virtual ~ScheduledWork() = default;
  virtual void cancel() = 0;
};

// Runs work on the main thread after a delay. The model waits through this
// interface so that tests can move time by hand.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `work` once, `seconds` from now (at once, in a later turn, for 0 or less).
  virtual std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) = 0;
  // Runs `work` every `seconds` until cancelled.
  virtual std::shared_ptr<ScheduledWork> every(double seconds, std::function<void()> work) = 0;
  // Like after(), but the delay also counts the time that the machine spends
  // asleep: work that falls due during a sleep runs right after waking. A
  // scheduler whose time does not stop for a sleep need not tell the two apart.
  virtual std::shared_ptr<ScheduledWork> afterIncludingSleep(double seconds, std::function<void()> work) {
    return after(seconds, std::move(work));
  }
};

// The real scheduler: Qt timers on the main thread. Delays longer than a Qt timer
// can hold are waited in pieces. Qt's timers, like the monotonic clock, stand
// still while the machine sleeps; afterIncludingSleep() waits on the boot-time
// clock instead (a timerfd on CLOCK_BOOTTIME).
class QtScheduler final : public Scheduler {
 public:
  std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override;
  std::shared_ptr<ScheduledWork> every(double seconds, std::function<void()> work) override;
  std::shared_ptr<ScheduledWork> afterIncludingSleep(double seconds, std::function<void()> work) override;
};

}  // namespace pelmora
