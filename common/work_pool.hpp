// A fixed set of threads that run handed-over work (password hashing, database operations), so
// that slow work never runs on an I/O thread. A request's fiber waits for its work suspended
// (common/suspension.hpp); any other caller blocks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/mutex.hpp"
#include "common/queue_deadlines.hpp"

namespace norvel {

struct WorkPoolOptions {
  std::string name = "work";  // the threads' name, as debuggers and top show it
  unsigned threads = 1;
  size_t maxQueued = 4096;  // work waiting beyond this is refused at once
  // Background threads (SCHED_IDLE) get only the CPU no other thread wants: a thread that wakes
  // takes the CPU from them at once, so the I/O threads answer between two password hashes.
  bool background = false;
};

// What a pool's queue holds now and has held, for the metrics listener.
struct WorkPoolLoad {
  size_t queued = 0;       // work waiting for a thread now
  uint64_t started = 0;    // work a thread took (run, or answered with its context's error)
  uint64_t waited = 0;     // work that found every thread busy and queued
  double waitSeconds = 0;  // time all work spent queued before a thread took it
  uint64_t refused = 0;    // work turned away because the queue was full
};

// Thread-safe. Destroying the pool refuses the work still queued and joins the threads after
// the work they run.
class WorkPool {
 public:
  explicit WorkPool(WorkPoolOptions options);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `work` on one of the pool's threads and returns after it ran. Work whose context is
  // done (cancelled, past its deadline) before a thread is free is not run, and its caller is
  // answered then, not when a thread frees up.
  // Errors: the context's (kContextCanceled, kDeadlineExceeded), "<name> queue is full",
  // "<name> pool stopped".
  Result<void> run(const Context& ctx, const std::function<void()>& work);

  // Queues `work` and returns at once; false when the queue is full or the pool stopping.
  bool post(std::function<void()> work);

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // Takes the mutex once: called at a scrape, not per job.
  WorkPoolLoad load();

 private:
  struct Job {
    std::function<void()> work;
    Context ctx;
    // Told the outcome once the job ran or was dropped; may be empty.
    std::function<void(Result<void>)> done;
    std::chrono::steady_clock::time_point queuedAt{};
  };

  // Takes the job (moving from it) unless the pool is stopping or its queue full.
  bool enqueue(Job& job) EXCLUDES(mutex_);
  void loop() EXCLUDES(mutex_);
  // Answers queued jobs whose context is done, at their deadline.
  void expireLoop() EXCLUDES(mutex_);

  const WorkPoolOptions options_;
  // Counted with relaxed atomics, read by load().
  std::atomic<uint64_t> started_{0};
  std::atomic<uint64_t> waited_{0};
  std::atomic<uint64_t> waitNanos_{0};
  std::atomic<uint64_t> refused_{0};
  // Set by the constructor, joined by the destructor; never touched in between.
  std::vector<std::thread> threads_;
  std::thread expirer_;

  Mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable queueChanged_;  // wakes the expiring thread
  std::deque<Job> queue_ GUARDED_BY(mutex_);
  ExpiryWatch expiry_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  size_t busy_ GUARDED_BY(mutex_) = 0;  // threads running a job
};

}  // namespace norvel
