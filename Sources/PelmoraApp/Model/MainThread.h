#pragma once

#include <functional>

namespace pelmora::MainThread {

// Queues `work` to run on the main thread in a later turn of its event loop, from
// any thread. Work queued from one thread runs in the order it was queued.
void post(std::function<void()> work);

bool isCurrent();

}  // namespace pelmora::MainThread
