// The stack a request's handler runs on. Handlers are plain functions; when one hands work to
// another thread (common/work_pool.hpp), its fiber is suspended and the connection's I/O thread
// serves other connections meanwhile. A suspended fiber costs its stack (memory), not a thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/mutex.hpp"
#include "common/suspension.hpp"

namespace norvel::http {

// Stacks for fibers, kept for reuse: mapping a stack costs system calls that a request should
// not pay. Each stack has an inaccessible guard page below it. Thread-safe.
class FiberStacks {
 public:
  // `stackBytes` per stack (rounded up to pages); at most `keep` unused stacks are kept.
  FiberStacks(size_t stackBytes, size_t keep);
  ~FiberStacks();
  FiberStacks(const FiberStacks&) = delete;
  FiberStacks& operator=(const FiberStacks&) = delete;

  struct Stack {
    void* base = nullptr;  // the lowest address of the mapping (the guard page)
    size_t mapped = 0;
    void* top() const { return static_cast<char*>(base) + mapped; }
    size_t usable() const;
  };

  // A stack, or a null base when no memory could be mapped.
  Stack take();
  void give(Stack stack);

 private:
  const size_t stackBytes_;
  const size_t keep_;
  Mutex mutex_;
  std::vector<Stack> free_ GUARDED_BY(mutex_);
};

// One handler run. Created, resumed and destroyed on one thread (its connection's); `suspend`
// and the resume function it hands out may be called as their comments say.
class Fiber final : public Suspender, public std::enable_shared_from_this<Fiber> {
 public:
  enum class State {
    kReady,  // not started yet
    kRunning,
    kWaiting,  // suspended for work elsewhere; resumed through the function given to `start`
    kFinished,
  };

  // Errors: "out of memory for a fiber stack" when no stack could be mapped.
  static Result<std::shared_ptr<Fiber>> make(FiberStacks& stacks, std::function<void()> body);

  // Waits for work it handed out, then runs the body to its end with no further suspension.
  ~Fiber() override;
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the body until it finishes or suspends; returns the new state.
  State resume();

  // After `resume` returned kWaiting: the function the body gave to `suspend`. The caller calls
  // it with a function that arranges the next `resume` (on this thread, from any thread).
  void startWaiting(std::function<void()> onResumed);

  // Suspender: true once resumed.
  bool suspend(const std::function<void(std::function<void()> resume)>& start) override;
  bool isCurrent() const override { return runningHere(); }

  State state() const { return state_; }

 private:
  struct Wakeup;
  struct ResumeToken;
  struct Impl;
  Fiber(FiberStacks& stacks, FiberStacks::Stack stack, std::function<void()> body);

  void switchOut(State state);
  bool runningHere() const;

  FiberStacks& stacks_;
  std::unique_ptr<Impl> impl_;
  std::function<void()> body_;
  State state_ = State::kReady;
  std::thread::id thread_;
  bool draining_ = false;  // being torn down: no more suspensions
  const std::function<void(std::function<void()>)>* start_ = nullptr;
  std::shared_ptr<Wakeup> wakeup_;
};

}  // namespace norvel::http
