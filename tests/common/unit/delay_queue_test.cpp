// Functions called at a later time on the queue's one thread: in time order, never early, at
// most maxPending waiting, and the waiting ones dropped uncalled with the queue.
#include "common/delay_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvel {
namespace {

using namespace std::chrono_literals;
using Clock = DelayQueue::Clock;

TEST(DelayQueue, CallsEachFunctionOnItsThreadInTimeOrderAndNeverEarly) {
  DelayQueue queue;
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> bothCalled;
  const auto testThread = std::this_thread::get_id();
  const auto now = Clock::now();
  const auto record = [&](int number, Clock::time_point when) {
    return [&, number, when] {
      EXPECT_GE(Clock::now(), when);
      EXPECT_NE(std::this_thread::get_id(), testThread);
      std::lock_guard lock(mutex);
      order.push_back(number);
      if (order.size() == 2)
        bothCalled.set_value();
    };
  };
  ASSERT_TRUE(queue.callAt(now + 40ms, record(2, now + 40ms)));
  ASSERT_TRUE(queue.callAt(now + 10ms, record(1, now + 10ms)));
  ASSERT_EQ(bothCalled.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DelayQueue, AFullQueueRefusesAndItsWaitReturnsAtOnce) {
  DelayQueue queue(1);
  ASSERT_TRUE(queue.callAt(Clock::now() + 1h, [] { ADD_FAILURE() << "called"; }));
  EXPECT_FALSE(queue.callAt(Clock::now(), [] { ADD_FAILURE() << "called beyond the bound"; }));
  // Refused, the hour-long wait does not wait at all.
  auto waited = std::async(std::launch::async, [&] { queue.wait(Context(), 1h); });
  EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

TEST(DelayQueue, WaitHoldsAPlainCallerForItsDelay) {
  DelayQueue queue;
  const auto start = Clock::now();
  queue.wait(Context(), 20ms);
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(DelayQueue, DestroyingTheQueueDropsWhatWaitsUncalled) {
  auto held = std::make_shared<int>(0);
  {
    DelayQueue queue;
    ASSERT_TRUE(queue.callAt(Clock::now() + 1h, [held] { ADD_FAILURE() << "called"; }));
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace norvel
