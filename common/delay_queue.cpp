#include "common/delay_queue.hpp"

#include <pthread.h>

#include "common/suspension.hpp"

namespace norvel {

DelayQueue::DelayQueue(size_t maxPending) : maxPending_(maxPending) {
  thread_ = std::thread([this] { loop(); });
  pthread_setname_np(thread_.native_handle(), "delays");
}

DelayQueue::~DelayQueue() {
  std::multimap<Clock::time_point, std::function<void()>> dropped;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    dropped.swap(pending_);
  }
  changed_.notify_all();
  thread_.join();
  // `dropped` goes out of scope here, outside the lock: a dropped resumption may run code.
}

bool DelayQueue::callAt(Clock::time_point when, std::function<void()> fn) {
  {
    MutexLock lock(mutex_);
    if (stopping_ || pending_.size() >= maxPending_)
      return false;
    pending_.emplace(when, std::move(fn));
  }
  changed_.notify_all();
  return true;
}

void DelayQueue::wait(const Context& ctx, std::chrono::nanoseconds delay) {
  if (delay <= std::chrono::nanoseconds::zero())
    return;
  const auto when = Clock::now() + delay;
  awaitHandOver(ctx, [&](std::function<void()> done) { callAt(when, std::move(done)); });
}

void DelayQueue::loop() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      lock.wait(changed_);
      continue;
    }
    const auto first = pending_.begin();
    if (const auto due = first->first; due > Clock::now()) {
      lock.waitUntil(changed_, due);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    pending_.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
}

}  // namespace norvel
