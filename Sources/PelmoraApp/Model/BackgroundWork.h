#pragma once

#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "PelmoraApp/Model/MainThread.h"

namespace pelmora {

// What a piece of background work came to: its value, or what it threw.
template <typename T>
class WorkOutcome {
 public:
  static WorkOutcome success(T value) {
    WorkOutcome outcome;
    outcome.value_.emplace(std::move(value));
    return outcome;
  }
  static WorkOutcome failure(std::exception_ptr error) {
    WorkOutcome outcome;
    outcome.error_ = std::move(error);
    return outcome;
  }

  bool succeeded() const { return value_.has_value(); }
  // What the work threw; null after a success.
  const std::exception_ptr& error() const { return error_; }
  // The value; rethrows what the work threw.
  T& value() {
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  WorkOutcome() = default;
  std::optional<T> value_;
  std::exception_ptr error_;
};

namespace BackgroundWork {

// Runs `work` on a worker thread and hands its outcome to `done` on the main
// thread, in a later turn of its event loop. Blocking work (a database, the
// network) goes through here so that the window never waits for it. `done`
// decides itself whether whoever asked is still there (a QPointer, a weak
// pointer); without a running application it is not called.
template <typename T>
void run(std::function<T()> work, std::function<void(WorkOutcome<T>)> done) {
  QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done)]() mutable {
    auto outcome = std::make_shared<std::optional<WorkOutcome<T>>>();
    try {
      outcome->emplace(WorkOutcome<T>::success(work()));
    } catch (...) {
      outcome->emplace(WorkOutcome<T>::failure(std::current_exception()));
    }
    MainThread::post([outcome, done = std::move(done)] { done(std::move(**outcome)); });
  });
}

}  // namespace BackgroundWork

}  // namespace pelmora
