// Functions called at a later time, all on one thread of the queue's own. A request that must
// wait (a slowed login) hands its resumption to the queue and suspends its fiber
// (common/suspension.hpp), so any number of waiting requests hold no thread but this one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <thread>

#include "common/context.hpp"
#include "common/mutex.hpp"

namespace norvel {

// Thread-safe. Destroying the queue drops the functions not yet called, uncalled.
class DelayQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `maxPending` functions wait at once.
  explicit DelayQueue(size_t maxPending = 65536);
  ~DelayQueue();
  DelayQueue(const DelayQueue&) = delete;
  DelayQueue& operator=(const DelayQueue&) = delete;

  // Calls `fn` on the queue's thread once `when` has come; false, with `fn` dropped uncalled,
  // when `maxPending` functions already wait.
  bool callAt(Clock::time_point when, std::function<void()> fn);

  // Returns after `delay`: a request's fiber is suspended meanwhile, any other caller blocks.
  // When the queue is full it returns at once.
  void wait(const Context& ctx, std::chrono::nanoseconds delay);

 private:
  void loop() EXCLUDES(mutex_);

  const size_t maxPending_;
  // Started by the constructor, joined by the destructor.
  std::thread thread_;

  Mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> pending_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace norvel
