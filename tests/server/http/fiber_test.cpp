// Handlers on fibers: work handed to a pool suspends the fiber, not its thread; a fiber torn
// down while it waits still runs to its end, and a context passed to another thread blocks there.
#include "server/http/fiber.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/work_pool.hpp"

namespace norvel::http {
namespace {

using namespace std::chrono_literals;

// Runs fibers on the calling thread the way a connection does: resume until suspended, then
// wait for the resumption to be posted back.
class Driver {
 public:
  void post(Fiber* fiber) {
    std::lock_guard lock(mutex_);
    ready_.push_back(fiber);
    signal_.notify_one();
  }

  // Resumes `fibers` until all have finished; returns how often one was resumed while another
  // was suspended (work overlapping on one thread).
  int runAll(const std::vector<std::shared_ptr<Fiber>>& fibers) {
    int overlapped = 0;
    for (const auto& fiber : fibers)
      step(fiber.get());
    size_t finished = 0;
    while (finished < fibers.size()) {
      finished = 0;
      for (const auto& fiber : fibers)
        finished += fiber->state() == Fiber::State::kFinished ? 1 : 0;
      if (finished == fibers.size())
        break;
      Fiber* next = nullptr;
      {
        std::unique_lock lock(mutex_);
        signal_.wait(lock, [this] { return !ready_.empty(); });
        next = ready_.front();
        ready_.pop_front();
      }
      for (const auto& fiber : fibers)
        overlapped += fiber.get() != next && fiber->state() == Fiber::State::kWaiting ? 1 : 0;
      step(next);
    }
    return overlapped;
  }

 private:
  void step(Fiber* fiber) {
    if (fiber->resume() == Fiber::State::kWaiting)
      fiber->startWaiting([this, fiber] { post(fiber); });
  }

  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<Fiber*> ready_;
};

// A fiber whose body runs `body` with a context that can suspend it.
std::shared_ptr<Fiber> makeFiber(FiberStacks& stacks, std::function<void(const Context&)> body) {
  auto holder = std::make_shared<std::weak_ptr<Suspender>>();
  auto fiber = Fiber::make(stacks, [holder, body = std::move(body)] {
    body(Context().withValue(kSuspenderKey, *holder));
  });
  EXPECT_TRUE(fiber);
  *holder = *fiber;
  return *fiber;
}

TEST(Fiber, WorkOnAPoolSuspendsTheFiberNotItsThread) {
  FiberStacks stacks(256 * 1024, 4);
  WorkPool pool({.name = "test", .threads = 2});
  std::vector<int> sums(3, 0);
  std::vector<std::shared_ptr<Fiber>> fibers;
  for (int i = 0; i < 3; ++i) {
    fibers.push_back(makeFiber(stacks, [&, i](const Context& ctx) {
      for (int step = 1; step <= 3; ++step) {
        int value = 0;
        ASSERT_TRUE(pool.run(ctx, [&] {
          std::this_thread::sleep_for(10ms);
          value = step * (i + 1);
        }));
        sums[i] += value;
      }
    }));
  }
  Driver driver;
  EXPECT_GT(driver.runAll(fibers), 0);
  EXPECT_EQ(sums, (std::vector<int>{6, 12, 18}));
}

TEST(Fiber, ATornDownFiberFinishesItsWorkAndItsBody) {
  FiberStacks stacks(256 * 1024, 4);
  WorkPool pool({.name = "test", .threads = 1});
  std::vector<std::string> steps;
  Context handedOn;
  auto fiber = makeFiber(stacks, [&](const Context& ctx) {
    handedOn = ctx;
    ASSERT_TRUE(pool.run(ctx, [&] {
      std::this_thread::sleep_for(50ms);
      steps.push_back("first work");
    }));
    // Torn down now: the second piece of work runs, the fiber's thread blocking for it.
    ASSERT_TRUE(pool.run(ctx, [&] { steps.push_back("second work"); }));
    steps.push_back("body ended");
  });
  ASSERT_EQ(fiber->resume(), Fiber::State::kWaiting);
  fiber->startWaiting([] { ADD_FAILURE() << "a torn-down fiber is resumed through its owner"; });
  fiber.reset();
  EXPECT_EQ(steps, (std::vector<std::string>{"first work", "second work", "body ended"}));

  // Another thread given the same context waits by blocking.
  bool ran = false;
  std::thread([&] { EXPECT_TRUE(pool.run(handedOn, [&] { ran = true; })); }).join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace norvel::http
