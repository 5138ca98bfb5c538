// The wait of a thread that answers queued work whose context is done before the work runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <optional>

#include "common/context.hpp"
#include "common/mutex.hpp"

namespace norvel {

// Cancellation has no time of its own: queued work looks at it this often.
inline constexpr auto kCancelCheckInterval = std::chrono::milliseconds(100);

// The expiring thread's wait, and when it will look at the queue next, so that a producer wakes
// it only for an item it must look at sooner: a wake-up for every queued item would cost a
// thread switch per item. Used under the queue's lock alone.
class ExpiryWatch {
 public:
  // Whether an item with `ctx`, queued now, needs the expiring thread woken: it waits for the
  // queue to fill, or the item's deadline comes before its next look.
  bool needsWake(const Context& ctx) const {
    if (!nextLook_)
      return true;
    const auto deadline = ctx.deadline();
    return deadline && *deadline < *nextLook_;
  }

  // Waits, with `lock` held on entry and on return, until the next moment a queued context may
  // be done: the earliest deadline among them, or kCancelCheckInterval from now, whichever is
  // first. An empty queue waits for `changed` alone, which also ends any wait early; the caller
  // then scans the queue (which may still be empty, or have nothing done yet). `contextOf` gives
  // a queued item's context.
  template <class Queue, class ContextOf>
  void wait(MutexLock& lock, std::condition_variable& changed, const Queue& queue,
            ContextOf contextOf) {
    if (queue.empty()) {
      nextLook_.reset();
      lock.wait(changed);
      return;
    }
    auto next = Context::Clock::now() + kCancelCheckInterval;
    for (const auto& item : queue) {
      if (const auto deadline = contextOf(item).deadline(); deadline && *deadline < next)
        next = *deadline;
    }
    nextLook_ = next;
    lock.waitUntil(changed, next);
  }

 private:
  std::optional<Context::Clock::time_point> nextLook_;  // none: waits for the queue to fill
};

}  // namespace norvel
