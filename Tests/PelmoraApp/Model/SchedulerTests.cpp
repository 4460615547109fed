// The real scheduler on the Qt event loop: a delay is waited in full, work runs
// once, a cancelled one never, a dropped handle does not cancel; alike for Qt's
// timers and for the boot-time timer that keeps counting through a sleep.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/Scheduler.h"

namespace pelmora::testing {
namespace {

using Schedule = std::function<std::shared_ptr<ScheduledWork>(QtScheduler&, double, std::function<void()>)>;

class QtSchedulerDelays : public ::testing::TestWithParam<const char*> {
 protected:
  Schedule schedule() const {
    if (std::string(GetParam()) == "after") {
      return [](QtScheduler& scheduler, double seconds, std::function<void()> work) {
        return scheduler.after(seconds, std::move(work));
      };
    }
    return [](QtScheduler& scheduler, double seconds, std::function<void()> work) {
      return scheduler.afterIncludingSleep(seconds, std::move(work));
    };
  }
};

TEST_P(QtSchedulerDelays, RunOnceAfterTheDelayUnlessCancelled) {
  QtScheduler scheduler;
  const auto later = schedule();
  QElapsedTimer clock;
  clock.start();
  int runs = 0;
  qint64 ranAfter = -1;
  int droppedRuns = 0;
  int cancelledRuns = 0;
  auto kept = later(scheduler, 0.05, [&] {
    ++runs;
    ranAfter = clock.elapsed();
  });
  later(scheduler, 0.05, [&] { ++droppedRuns; });  // the handle is dropped at once
  later(scheduler, 0.02, [&] { ++cancelledRuns; })->cancel();
  ASSERT_TRUE(waitUntil([&] { return runs == 1 && droppedRuns == 1; }, std::chrono::seconds(5)));
  EXPECT_GE(ranAfter, 50);
  // Nothing runs a second time, and the cancelled work never.
  EXPECT_FALSE(waitUntil([&] { return runs > 1 || droppedRuns > 1 || cancelledRuns > 0; },
                         std::chrono::milliseconds(150)));
  // Cancelling after the run changes nothing.
  kept->cancel();
  EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Both, QtSchedulerDelays, ::testing::Values("after", "afterIncludingSleep"));

}  // namespace
}  // namespace pelmora::testing
