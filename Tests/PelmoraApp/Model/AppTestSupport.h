#pragma once

// Doubles for the application model's collaborators where a test must control
// time or answers, and small helpers for driving the Qt event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/Model/ApprovalNotifications.h"
#include "PelmoraApp/Model/KeyringMonitor.h"
#include "PelmoraApp/Model/MainWindowPresenter.h"
#include "PelmoraApp/Model/OwnerAuthenticator.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "PelmoraApp/Model/SessionMonitor.h"
#include "PelmoraApp/Model/WritablePasteboard.h"
#include "Support/FakeClock.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::testing {

// Runs the work posted to the main thread, including work that this work posts.
inline void drainEvents() {
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Processes events until the condition holds or the limit passes; the limit only
// keeps a broken test from hanging.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// Time that moves only when the test moves it. Work runs in order of its due
// time (then of scheduling), with the fake clock set to that due time.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(FakeClock* clock = nullptr) : clock_(clock) {}

  std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override {
    return add(std::max(seconds, 0.0), 0, std::move(work));
  }
  std::shared_ptr<ScheduledWork> every(double seconds, std::function<void()> work) override {
    return add(seconds, seconds, std::move(work));
  }

  // Moves time forward, running what falls due (and the main-thread work it posts).
  void advance(double seconds) {
    const double target = now_ + seconds;
    for (;;) {
      auto next = std::min_element(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
      });
      if (next == items_.end() || (*next)->due > target + 1e-9) break;
      auto item = *next;
      items_.erase(next);
      moveTo(item->due);
      if (item->cancelled) continue;
      if (item->period > 0) {
        item->due += item->period;
        item->sequence = sequence_++;
        items_.push_back(item);
      }
      item->work();
      drainEvents();
    }
    moveTo(target);
    drainEvents();
  }

  double now() const { return now_; }
  // Work that is still waiting and not cancelled.
  std::size_t pending() const {
    return static_cast<std::size_t>(
        std::count_if(items_.begin(), items_.end(), [](const auto& item) { return !item->cancelled; }));
  }

 private:
  struct Item final : ScheduledWork {
    double due = 0;
    double period = 0;
    std::uint64_t sequence = 0;
    std::function<void()> work;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };

  std::shared_ptr<ScheduledWork> add(double delay, double period, std::function<void()> work) {
    auto item = std::make_shared<Item>();
    item->due = now_ + delay;
    item->period = period;
    item->sequence = sequence_++;
    item->work = std::move(work);
    items_.push_back(item);
    return item;
  }

  void moveTo(double time) {
    if (clock_ && time > now_) clock_->advance(time - now_);
    now_ = std::max(now_, time);
  }

  FakeClock* clock_;
  double now_ = 0;
  std::uint64_t sequence_ = 0;
  std::vector<std::shared_ptr<Item>> items_;
};

// An owner authenticator whose prompts the test answers, from any thread.
class ScriptedAuthenticator final : public OwnerAuthenticator {
 public:
  void authenticate(const QString& reason, std::function<void(bool)> reply) override {
    std::lock_guard lock(mutex_);
    reasons_.push_back(reason);
    waiting_.push_back(std::move(reply));
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  std::size_t prompts() const {
    std::lock_guard lock(mutex_);
    return reasons_.size();
  }
  QString lastReason() const {
    std::lock_guard lock(mutex_);
    return reasons_.empty() ? QString() : reasons_.back();
  }
  // Answers the oldest open prompt; the model hears it in a later turn.
  void answer(bool success) {
    std::function<void(bool)> reply;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      reply = std::move(waiting_.front());
      waiting_.pop_front();
    }
    reply(success);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<QString> reasons_;
  std::deque<std::function<void(bool)>> waiting_;
};

// Records what the model asks of the notification service; delivery is decided
// by the test.
class RecordingNotifications final : public ApprovalNotifications {
 public:
  struct Posted {
    vostrand::UUID id;
    QString question;
    std::function<bool()> isCurrent;
    std::function<void(bool)> completion;
  };

  void notify(const vostrand::UUID& id, const QString& question, std::function<bool()> isCurrent,
              std::function<void(bool)> completion) override {
    posted.push_back(Posted{id, question, std::move(isCurrent), std::move(completion)});
  }
  void dismiss(const vostrand::UUID& id) override { dismissed.push_back(id); }

  std::vector<Posted> posted;
  std::vector<vostrand::UUID> dismissed;
};

class RecordingPresenter final : public MainWindowPresenter {
 public:
  void revealForApproval() override { ++reveals; }
  int reveals = 0;
};

// The desktop session under the test's control.
class FakeSessionMonitor final : public SessionMonitor {
 public:
  bool applicationActive() const override { return active; }
  void interrupt() { emit sessionInterrupted(); }
  void deactivate() {
    active = false;
    emit applicationDeactivated();
  }
  bool active = true;
};

// A keyring whose unlock requests are only counted; the test says when it
// changed.
class FakeKeyring final : public KeyringMonitor {
 public:
  void requestUnlock() override { ++unlockRequests; }
  void change() { emit changed(); }
  int unlockRequests = 0;
};

// A clipboard in memory. Other programs' copies are made with otherProgramCopies.
class FakePasteboard final : public WritablePasteboard {
 public:
  std::int64_t changeCount() const override { return count; }
  std::optional<std::string> string() const override { return text; }
  void clearContents() override {
    ++count;
    text.reset();
    secret = false;
  }
  void setString(const std::string& value, bool isSecret) override {
    ++count;
    text = value;
    secret = isSecret;
  }
  void otherProgramCopies(const std::string& value) {
    ++count;
    text = value;
    secret = false;
  }

  std::int64_t count = 0;
  std::optional<std::string> text;
  bool secret = false;
};

// A preference file of the test's own, installed as the process's store for
// as long as it lives.
class ScopedPreferences {
 public:
  ScopedPreferences() : preferences_(QString::fromStdString((directory_.path() / "preferences.json").string())) {
    Preferences::installStandard(&preferences_);
  }
  ~ScopedPreferences() { Preferences::installStandard(nullptr); }
  Preferences& operator*() { return preferences_; }
  Preferences* operator->() { return &preferences_; }
  Preferences* get() { return &preferences_; }

 private:
  TemporaryDirectory directory_;
  Preferences preferences_;
};

}  // namespace pelmora::testing
