/*
 * A cancellation flag guarded by a mutex: cancel sets it and wakes every sleeper, and each wait
 * ends as soon as it sees the flag.
 */
#include "PelmoraApp/CloudBackup/TaskCancellation.h"

namespace pelmora {

void TaskCancellation::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // Notified after unlocking, so woken waiters do not block on the mutex.
  changed_.notify_all();
}

bool TaskCancellation::isCancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool TaskCancellation::sleep(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  // wait_for measures on the steady clock.
  return !changed_.wait_for(lock, duration, [this] { return cancelled_; });
}

}  // namespace pelmora
