#pragma once

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace pelmora {

// The clock of the small movements that come back at every second of an open
// window: a code card's bar, its code's blink, its marks. One timer serves
// them all, so that the cards of a list move in the same frames, and it runs
// only while one of them moves. Each frame costs a wake-up, a paint and a copy
// to the screen; these movements cover a pixel or two a frame, so 30 frames a
// second draw them as smoothly as 60 at half the cost. Qt's own animations
// (pages, sheets, springs) keep the display's rate.
class FrameClock final : public QObject {
 public:
  static constexpr int kFrameMs = 33;

  // A movement from 0 to 1 along a curve, handing the value of each frame to
  // a function; the last frame (1) always lands. It belongs to its user and
  // stops when destroyed.
  class Movement {
   public:
    Movement() = default;
    Movement(const Movement&) = delete;
    Movement& operator=(const Movement&) = delete;
    ~Movement() { stop(); }

    // Starts over with `step`, in place of what was running.
    void run(int ms, QEasingCurve curve, std::function<void(double)> step);
    void stop();
    bool running() const { return running_; }

   private:
    friend class FrameClock;
    void advance(qint64 now);

    QPointer<FrameClock> clock_;
    qint64 startedAt_ = 0;
    int ms_ = 0;
    QEasingCurve curve_;
    std::function<void(double)> step_;
    bool running_ = false;
  };

  // The application's clock (made on first use, owned by the application).
  static FrameClock& shared();

 private:
  explicit FrameClock(QObject* parent);
  void add(Movement* movement);
  void remove(Movement* movement);
  void tick();

  QTimer timer_;
  QElapsedTimer elapsed_;
  std::vector<Movement*> movements_;
};

}  // namespace pelmora
