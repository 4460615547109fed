/*
 * Checks SensitiveActionWindow as a countdown: grant(duration, at) opens a window ending at at +
 * duration, and remaining(now) reports the time left, clamped to 0 outside the window. A revoke()
 * or a fresh grant replaces whatever was open. Tables of (time, expected) pairs drive most cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "VostrandCore/Safety/SensitiveActionWindow.h"

using namespace vostrand;

TEST(SensitiveActionWindow, ClosedUntilGranted) {
  SensitiveActionWindow window;
  EXPECT_EQ(window.remaining(0), 0);
  EXPECT_EQ(window.remaining(1e9), 0);
  window.grant(60, 100);
  window.revoke();
  // Time 100 is the grant time itself, so without revoke() this would read 60.
  EXPECT_EQ(window.remaining(100), 0);
  EXPECT_EQ(window.remaining(-1e9), 0);
}

TEST(SensitiveActionWindow, RemainingTime) {
  SensitiveActionWindow window;
  window.grant(60, 100);
  // With the window ending at 160: 159.5 leaves 0.5 and 160 itself gives 0. A time of 40, before
  // the grant, gives the full 160 - 40 = 120 rather than being capped at 60.
  const std::pair<double, double> rows[] = {
      {100, 60}, {159.5, 0.5}, {160, 0}, {200, 0}, {130.25, 29.75}, {40, 120},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& [at, expected] : rows) {
    EXPECT_DOUBLE_EQ(window.remaining(at), expected) << at;
  }
}

TEST(SensitiveActionWindow, EachGrantReplacesTheLast) {
  struct Row {
    const char* what;
    std::vector<std::pair<double, double>> grants;  // (duration, at)
    double at;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"a shorter grant replaces a longer one", {{900, 0}, {60, 10}}, 10, 60},
      {"a longer grant extends", {{60, 0}, {300, 30}}, 30, 300},
      {"granting 0 closes an open window", {{60, 100}, {0, 110}}, 110, 0},
      {"a negative duration closes", {{60, 100}, {-5, 110}}, 110, 0},
      {"NaN closes", {{60, 100}, {nan, 110}}, 110, 0},
      {"an expired window opens again", {{60, 0}, {60, 500}}, 530, 30},
      {"a short duration opens", {{0.25, 5}}, 5, 0.25},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SensitiveActionWindow window;
    for (const auto& [duration, at] : row.grants) window.grant(duration, at);
    EXPECT_DOUBLE_EQ(window.remaining(row.at), row.expected);
  }
}
