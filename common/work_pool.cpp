#include "common/work_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <optional>

#include "common/suspension.hpp"

namespace norvel {

WorkPool::WorkPool(WorkPoolOptions options) : options_(std::move(options)) {
  const unsigned count = std::max(1u, options_.threads);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      // Thread names are limited to 15 bytes.
      pthread_setname_np(pthread_self(), options_.name.substr(0, 15).c_str());
      if (options_.background) {
        // Lowering one's own policy needs no privilege; should it fail, the work still runs.
        const sched_param param{};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
      }
      loop();
    });
  }
  expirer_ = std::thread([this] { expireLoop(); });
}

WorkPool::~WorkPool() {
  std::deque<Job> refused;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    refused.swap(queue_);
  }
  ready_.notify_all();
  queueChanged_.notify_all();
  expirer_.join();
  for (Job& job : refused) {
    if (job.done)
      job.done(fail(options_.name + " pool stopped"));
  }
  for (std::thread& thread : threads_)
    thread.join();
}

bool WorkPool::enqueue(Job& job) {
  bool wakeExpirer = false;
  {
    MutexLock lock(mutex_);
    if (stopping_)
      return false;
    if (queue_.size() >= options_.maxQueued) {
      refused_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (busy_ + queue_.size() >= threads_.size())
      waited_.fetch_add(1, std::memory_order_relaxed);
    job.queuedAt = std::chrono::steady_clock::now();
    wakeExpirer = expiry_.needsWake(job.ctx);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  if (wakeExpirer)
    queueChanged_.notify_one();
  return true;
}

void WorkPool::expireLoop() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    expiry_.wait(lock, queueChanged_, queue_,
                 [](const Job& job) -> const Context& { return job.ctx; });
    std::vector<Job> expired;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->ctx.done()) {
        expired.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (expired.empty())
      continue;
    lock.unlock();
    for (Job& job : expired) {
      if (job.done)
        job.done(checkContext(job.ctx));
    }
    lock.lock();
  }
}

void WorkPool::loop() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty())
      lock.wait(ready_);
    if (queue_.empty())
      return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    started_.fetch_add(1, std::memory_order_relaxed);
    const auto waited = std::chrono::steady_clock::now() - job.queuedAt;
    waitNanos_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(0, waited.count())),
                         std::memory_order_relaxed);
    Result<void> outcome = checkContext(job.ctx);
    if (outcome)
      job.work();
    if (job.done)
      job.done(std::move(outcome));
    job = {};  // what the work captured goes before the next job
    lock.lock();
    --busy_;
  }
}

WorkPoolLoad WorkPool::load() {
  WorkPoolLoad load;
  {
    MutexLock lock(mutex_);
    load.queued = queue_.size();
  }
  load.started = started_.load(std::memory_order_relaxed);
  load.waited = waited_.load(std::memory_order_relaxed);
  load.waitSeconds = std::chrono::duration<double>(
                         std::chrono::nanoseconds(waitNanos_.load(std::memory_order_relaxed)))
                         .count();
  load.refused = refused_.load(std::memory_order_relaxed);
  return load;
}

bool WorkPool::post(std::function<void()> work) {
  Job job{std::move(work), Context(), {}};
  return enqueue(job);
}

Result<void> WorkPool::run(const Context& ctx, const std::function<void()>& work) {
  if (auto ok = checkContext(ctx); !ok)
    return ok;
  // Written by the pool's thread before it says the work is done.
  std::optional<Result<void>> outcome;
  awaitHandOver(ctx, [&](std::function<void()> done) {
    Job job{[&work] { work(); }, ctx,
            [&outcome, done](Result<void> result) {
              outcome = std::move(result);
              done();
            }};
    if (!enqueue(job)) {
      // The job, and with it `done`, is dropped when this returns.
      MutexLock lock(mutex_);
      outcome = fail(options_.name + (stopping_ ? " pool stopped" : " queue is full"));
    }
  });
  return outcome ? *outcome : fail(options_.name + " pool stopped");
}

}  // namespace norvel
