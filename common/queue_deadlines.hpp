// The wait of a thread that answers queued work whose context is done before the work runs.
#pragma once

#include <chrono>
#include <condition_variable>

#include "common/context.hpp"
#include "common/mutex.hpp"

namespace norvel {

// Cancellation has no time of its own: queued work looks at it this often.
inline constexpr auto kCancelCheckInterval = std::chrono::milliseconds(100);

// Waits, with `lock` held on entry and on return, until the next moment a queued context may be
// done: the earliest deadline among them, or kCancelCheckInterval from now, whichever is first.
// An empty queue waits for `changed` alone, which also ends any wait early; the caller then
// scans the queue (which may still be empty, or have nothing done yet). `contextOf` gives a
// queued item's context.
template <class Queue, class ContextOf>
void waitForQueuedDeadline(MutexLock& lock, std::condition_variable& changed, const Queue& queue,
                           ContextOf contextOf) {
  if (queue.empty()) {
    lock.wait(changed);
    return;
  }
  auto next = Context::Clock::now() + kCancelCheckInterval;
  for (const auto& item : queue) {
    if (const auto deadline = contextOf(item).deadline(); deadline && *deadline < next)
      next = *deadline;
  }
  lock.waitUntil(changed, next);
}

}  // namespace norvel
