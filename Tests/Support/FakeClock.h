#pragma once

#include <atomic>
#include <mutex>

#include "VostrandCore/Foundation/Clock.h"

namespace pelmora::testing {

// A clock that moves only when the test moves it; safe to read from any thread.
class FakeClock final : public vostrand::Clock {
 public:
  explicit FakeClock(double secondsSince1970 = 1'800'000'000.0, double uptime = 1000.0)
      : now_(secondsSince1970), uptime_(uptime) {}

  vostrand::Date now() const override { return vostrand::Date{now_.load()}; }
  double uptime() const override { return uptime_.load(); }

  void set(double secondsSince1970) { now_.store(secondsSince1970); }
  void setUptime(double seconds) { uptime_.store(seconds); }
  // Moves both the wall clock and the uptime forward.
  void advance(double seconds) const {
    now_.store(now_.load() + seconds);
    uptime_.store(uptime_.load() + seconds);
  }
  // Returns at once, the time having passed.
  void sleep(double seconds) const override { advance(seconds); }

 private:
  mutable std::atomic<double> now_;
  mutable std::atomic<double> uptime_;
};

}  // namespace pelmora::testing
