#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace pelmora {

// Thrown by work that stopped because it was cancelled while it waited.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("cancelled") {}
};

// Lets the main thread stop background work that it no longer wants (a page
// that closes while a project is being polled). Shared by both sides.
class TaskCancellation {
 public:
  void cancel();
  bool isCancelled() const;
  // Waits on the monotonic clock; false when cancelled before or during the wait.
  bool sleep(std::chrono::milliseconds duration) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
};

}  // namespace pelmora
