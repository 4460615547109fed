#include "VostrandCore/Foundation/Clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace vostrand {

Date SystemClock::now() const { return Date::now(); }

double SystemClock::uptime() const {
  timespec ts{};
  // Like the system uptime, CLOCK_MONOTONIC stands still while the machine sleeps.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SystemClock::sleep(double seconds) const {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

}  // namespace vostrand
