#include "server/push/task_pool.hpp"

#include <exception>

#include "common/log.hpp"

namespace norvel::push {

TaskPool::TaskPool(size_t workers, size_t capacity)
    : TaskPool(workers, capacity, Context().withCancel()) {}

TaskPool::TaskPool(size_t workers, size_t capacity, std::pair<Context, Canceller> root)
    : capacity_(capacity), root_(std::move(root.first)), cancelRoot_(std::move(root.second)) {
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i)
    workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  cancelRoot_.cancel();
  wake_.notify_all();
  workers_.clear();  // joins; the workers drain the queue with cancelled contexts first
}

bool TaskPool::submit(std::chrono::milliseconds timeout, Task task) {
  {
    MutexLock lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_)
      return false;
    queue_.push_back({root_.withDeadline(Context::Clock::now() + timeout), std::move(task)});
  }
  wake_.notify_one();
  return true;
}

void TaskPool::work() {
  for (;;) {
    Queued next;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty())
        lock.wait(wake_);
      if (queue_.empty())
        return;  // stopping, and nothing left to report
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      next.task(next.context);
    } catch (const std::exception& error) {
      logf("background task failed: {}", error.what());
    } catch (...) {
      logLine("background task failed");
    }
  }
}

}  // namespace norvel::push
