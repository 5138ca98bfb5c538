// What a work pool reports of its queue: work waiting now, work that found every thread busy,
// the time it waited, and work refused by a full queue.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/work_pool.hpp"

namespace norvel {
namespace {

using namespace std::chrono_literals;

TEST(WorkPoolLoad, CountsWhatWaitedForABusyThreadAndWhatAFullQueueRefused) {
  WorkPool pool({.name = "test", .threads = 1, .maxQueued = 1});
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(pool.post([&started, released] {
    started.set_value();
    released.wait_for(60s);
  }));
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  std::promise<void> queuedRan;
  ASSERT_TRUE(pool.post([&] { queuedRan.set_value(); }));
  EXPECT_FALSE(pool.post([] {}));

  const WorkPoolLoad busy = pool.load();
  EXPECT_EQ(busy.queued, 1u);
  EXPECT_EQ(busy.started, 1u);
  EXPECT_EQ(busy.waited, 1u);  // the first found its thread free
  EXPECT_EQ(busy.refused, 1u);

  release.set_value();
  ASSERT_EQ(queuedRan.get_future().wait_for(10s), std::future_status::ready);
  const WorkPoolLoad idle = pool.load();
  EXPECT_EQ(idle.queued, 0u);
  EXPECT_EQ(idle.started, 2u);
  EXPECT_GT(idle.waitSeconds, 0);
}

}  // namespace
}  // namespace norvel
