/*
 * One precise timer at kFrameMs drives every running Movement. Movement::run registers with the
 * shared clock, which starts the timer on the first registration and stops it when the last
 * movement leaves. Each tick reads the elapsed time once and advances every registered movement
 * with that same time, so they move in the same frames.
 */
#include "PelmoraApp/Look/FrameClock.h"

#include <QCoreApplication>

#include <algorithm>

namespace pelmora {

FrameClock& FrameClock::shared() {
  // Held by QPointer, so a clock destroyed with the application is made again on the next call
  // instead of being used after deletion.
  static QPointer<FrameClock> clock;
  if (!clock) clock = new FrameClock(QCoreApplication::instance());
  return *clock;
}

FrameClock::FrameClock(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  elapsed_.start();
}

void FrameClock::add(Movement* movement) {
  // Adding a movement twice keeps one entry, so it advances once per frame.
  if (std::find(movements_.begin(), movements_.end(), movement) == movements_.end()) movements_.push_back(movement);
  if (!timer_.isActive()) timer_.start();
}

void FrameClock::remove(Movement* movement) {
  std::erase(movements_, movement);
  if (movements_.empty()) timer_.stop();
}

void FrameClock::tick() {
  const qint64 now = elapsed_.elapsed();
  // A step may start or stop movements (its own included).
  const std::vector<Movement*> moving = movements_;
  // Walks a copy and checks membership again, so a movement removed by an earlier step in the same
  // frame is skipped.
  for (Movement* movement : moving) {
    if (std::find(movements_.begin(), movements_.end(), movement) != movements_.end()) movement->advance(now);
  }
}

void FrameClock::Movement::run(int ms, QEasingCurve curve, std::function<void(double)> step) {
  stop();
  FrameClock& clock = shared();
  clock_ = &clock;
  startedAt_ = clock.elapsed_.elapsed();
  ms_ = ms;
  curve_ = std::move(curve);
  step_ = std::move(step);
  running_ = true;
  clock.add(this);
}

void FrameClock::Movement::stop() {
  if (!running_) return;
  running_ = false;
  if (clock_) clock_->remove(this);
}

void FrameClock::Movement::advance(qint64 now) {
  // Example: ms_ 300 with 150 ms elapsed gives 0.5; a length of zero or less lands at 1 on the
  // first tick.
  const double progress = ms_ > 0 ? std::min(1.0, double(now - startedAt_) / ms_) : 1.0;
  // Stopping before the step lets the step start this movement again without that restart being
  // undone.
  if (progress >= 1.0) stop();
  // Copied first: the step may start this movement again.
  const std::function<void(double)> step = step_;
  if (step) step(curve_.valueForProgress(progress));
}

}  // namespace pelmora
