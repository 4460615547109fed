#pragma once

#include "VostrandCore/Foundation/Date.h"

namespace vostrand {

// The one source of time for everything that depends on it. Tests inject their own.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual Date now() const = 0;
  // Monotonic seconds since boot; unaffected by changes of the wall clock.
  virtual double uptime() const = 0;
  // Blocks the calling thread for this long.
  virtual void sleep(double seconds) const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override;
  double uptime() const override;
  void sleep(double seconds) const override;
  // A process-wide instance for code that is not handed a clock.
  static const SystemClock& shared();
};

}  // namespace vostrand
