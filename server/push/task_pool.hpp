// A few worker threads behind a bounded queue, for background work that must never pile up:
// each task gets a deadline counted from the moment it was queued, and a full queue refuses new
// tasks instead of growing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "common/context.hpp"
#include "common/mutex.hpp"

namespace norvel::push {

class TaskPool {
 public:
  // Receives a context whose deadline is the task's; it is already done when the task waited in
  // the queue past its deadline or the pool is shutting down, and the task should then only
  // report that it was dropped.
  using Task = std::function<void(const Context&)>;

  TaskPool(size_t workers, size_t capacity);
  // Cancels the contexts of running tasks, runs every queued task with a cancelled context (so
  // each can report it) and joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task` with a deadline of now + `timeout`. False (and the task is not kept) when the
  // queue holds `capacity` tasks already or the pool is shutting down. Thread-safe; never blocks
  // on a running task.
  bool submit(std::chrono::milliseconds timeout, Task task);

 private:
  struct Queued {
    Context context;
    Task task;
  };
  TaskPool(size_t workers, size_t capacity, std::pair<Context, Canceller> root);
  void work() EXCLUDES(mutex_);

  const size_t capacity_;
  const Context root_;
  const Canceller cancelRoot_;
  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Not guarded: only the constructor and the destructor touch it. Started last, joined first.
  std::vector<std::jthread> workers_;
};

}  // namespace norvel::push
