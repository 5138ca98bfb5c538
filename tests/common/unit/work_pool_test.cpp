// Work that waits for a busy pool: its caller is answered at its deadline, not when a thread
// frees up; work beyond the queue's bound, or handed to a stopping pool, is refused.
#include "common/work_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

namespace norvel {
namespace {

using namespace std::chrono_literals;

TEST(WorkPool, QueuedWorkPastItsDeadlineIsAnsweredWhileThePoolIsStillBusy) {
  WorkPool pool({.name = "test", .threads = 1});
  std::atomic<bool> started{false}, release{false}, busyDone{false};
  std::jthread busy([&] {
    (void)pool.run(Context(), [&] {
      started = true;
      for (const auto until = std::chrono::steady_clock::now() + 60s;
           !release && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
      }
    });
    busyDone = true;
  });
  while (!started)
    std::this_thread::sleep_for(1ms);

  bool ran = false;
  const auto late =
      pool.run(Context().withDeadline(Context::Clock::now() + 100ms), [&] { ran = true; });
  EXPECT_FALSE(busyDone);
  release = true;
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(kDeadlineExceeded)) << late.error().message();
  EXPECT_FALSE(ran);
}

// Holds a pool's threads until released, so that a test knows what is running and what waits.
class Gate {
 public:
  // Work that says it started, then waits (at most a minute) for the release.
  std::function<void()> hold() {
    return [this] {
      started_.release();
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    };
  }
  bool awaitStarted() { return started_.try_acquire_for(10s); }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::counting_semaphore<> started_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(WorkPool, WorkBeyondTheQueueIsRefusedAtOnceAndQueuedWorkStillRuns) {
  WorkPool pool({.name = "test", .threads = 1, .maxQueued = 1});
  Gate gate;
  ASSERT_TRUE(pool.post(gate.hold()));
  ASSERT_TRUE(gate.awaitStarted());
  std::promise<void> queuedRan;
  ASSERT_TRUE(pool.post([&] { queuedRan.set_value(); }));

  EXPECT_FALSE(pool.post([] { ADD_FAILURE() << "ran beyond the queue's bound"; }));
  bool ran = false;
  const auto refused = pool.run(Context(), [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "test queue is full");
  EXPECT_FALSE(ran);

  gate.open();
  EXPECT_EQ(queuedRan.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkPool, AStoppingPoolRefusesWhatWaitsAndFinishesWhatRuns) {
  std::optional<WorkPool> pool(std::in_place, WorkPoolOptions{.name = "test", .threads = 1});
  Gate gate;
  std::promise<void> runningDone;
  ASSERT_TRUE(pool->post([&, hold = gate.hold()] {
    hold();
    runningDone.set_value();
  }));
  ASSERT_TRUE(gate.awaitStarted());
  WorkPool& stopped = *pool;
  bool ran = false;
  auto waiting =
      std::async(std::launch::async, [&] { return stopped.run(Context(), [&] { ran = true; }); });
  // Whether the work was queued before the pool began to stop or came after, it is refused.
  auto stopping = std::async(std::launch::async, [&] { pool.reset(); });
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const auto refused = waiting.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "test pool stopped");
  EXPECT_FALSE(ran);

  gate.open();
  EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(runningDone.get_future().wait_for(0s), std::future_status::ready);
}

// The policy a pool's threads run under: the kernel's, read on the thread itself.
int schedulingPolicyOf(WorkPool& pool) {
  int policy = -1;
  EXPECT_TRUE(pool.run(Context(), [&] { policy = sched_getscheduler(0); }));
  return policy;
}

TEST(WorkPool, BackgroundThreadsRunOnlyWhenNoOtherThreadWantsTheCPU) {
  WorkPool background({.name = "test", .threads = 1, .background = true});
  WorkPool ordinary({.name = "test", .threads = 1});
  EXPECT_EQ(schedulingPolicyOf(background), SCHED_IDLE);
  // An ordinary pool keeps the policy its threads inherit (the test's own).
  EXPECT_EQ(schedulingPolicyOf(ordinary), sched_getscheduler(0));
}

}  // namespace
}  // namespace norvel
