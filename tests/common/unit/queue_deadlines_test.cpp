// The expiring thread of a queue is woken for an item it must look at before its next look, and
// for nothing else.
#include "common/queue_deadlines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <vector>

namespace norvel {
namespace {

using namespace std::chrono_literals;

TEST(ExpiryWatch, WakesOnlyForAnItemDueBeforeItsNextLook) {
  Mutex mutex;
  std::condition_variable changed;
  ExpiryWatch watch;
  EXPECT_TRUE(watch.needsWake(Context())) << "a thread waiting for the queue to fill";

  // A queued deadline already past: the wait returns at once, the next look set to it.
  const auto look = Context::Clock::now() - 1ms;
  const std::vector<Context> queue{Context().withDeadline(look)};
  {
    MutexLock lock(mutex);
    watch.wait(lock, changed, queue, [](const Context& ctx) -> const Context& { return ctx; });
  }
  struct Case {
    const char* name;
    Context ctx;
    bool wakes;
  };
  const Case cases[] = {
      {"no deadline (cancellation is polled)", Context(), false},
      {"due after the next look", Context().withDeadline(look + 1s), false},
      {"due before the next look", Context().withDeadline(look - 1s), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(watch.needsWake(c.ctx), c.wakes) << c.name;
}

}  // namespace
}  // namespace norvel
