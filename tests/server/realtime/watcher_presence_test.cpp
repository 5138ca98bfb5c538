#include "server/realtime/watcher_presence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace norvel::realtime {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A registry on a clock the test moves by hand.
struct FakeClockRegistry {
  std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
  WatcherPresence registry{kDefaultWatcherPresenceTTL, [this] { return now; }};
};

TEST(WatcherPresence, OnlyTheFirstSessionAndTheLastRemovalTransition) {
  FakeClockRegistry f;
  auto first = f.registry.registerSession("u", "s1", Strings{"c2", " c1 ", "", "c2"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->userID, "u");
  EXPECT_EQ((*first)->conversationIDs, (Strings{"c1", "c2"}));
  EXPECT_TRUE((*first)->online);

  auto second = f.registry.registerSession(" u ", "s2", Strings{"c3"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  EXPECT_FALSE(f.registry.unregisterSession("u", "s1"));
  auto last = f.registry.unregisterSession("u", "s2");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->conversationIDs, Strings{"c3"});
  EXPECT_FALSE(last->online);
  EXPECT_FALSE(f.registry.unregisterSession("u", "s2"));
  EXPECT_EQ(f.registry.sessionCount(), 0u);
}

TEST(WatcherPresence, RefusesBlankIDs) {
  FakeClockRegistry f;
  EXPECT_TRUE(f.registry.registerSession(" ", "s", {}).error().is(kWatcherPresenceUserIDRequired));
  EXPECT_TRUE(
      f.registry.registerSession("u", "\t", {}).error().is(kWatcherPresenceSessionIDRequired));
  EXPECT_TRUE(f.registry.subscribeUser("", "c").error().is(kWatcherPresenceUserIDRequired));
  EXPECT_TRUE(f.registry.subscribeUser("u", " ").error().is(kConversationIDMissing));
  EXPECT_FALSE(f.registry.heartbeat("", "s").found);
  EXPECT_FALSE(f.registry.unregisterSession("u", ""));
  EXPECT_FALSE(f.registry.isOnline(""));
}

TEST(WatcherPresence, ExpiresAfterTheTimeToLiveAndSweepsOnce) {
  FakeClockRegistry f;
  ASSERT_TRUE(f.registry.registerSession("u", "s1", Strings{"c1"}));
  f.now += 29s;
  EXPECT_TRUE(f.registry.isOnline("u"));
  EXPECT_TRUE(f.registry.expire().empty());
  f.now += 1s;
  EXPECT_FALSE(f.registry.isOnline("u"));
  f.now += 10s;
  auto swept = f.registry.expire();
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].userID, "u");
  EXPECT_EQ(swept[0].conversationIDs, Strings{"c1"});
  EXPECT_FALSE(swept[0].online);
  EXPECT_TRUE(f.registry.expire().empty());
  EXPECT_FALSE(f.registry.heartbeat("u", "s1").found);  // a swept session cannot be revived
}

TEST(WatcherPresence, AHeartbeatBeforeTheSweepBringsTheUserBackOnline) {
  FakeClockRegistry f;
  ASSERT_TRUE(f.registry.registerSession("u", "s1", Strings{"c1"}));
  f.now += 20s;
  auto live = f.registry.heartbeat("u", "s1");
  EXPECT_TRUE(live.found);
  EXPECT_FALSE(live.transition);
  f.now += 35s;  // expired 15 s after the renewal, not swept
  auto back = f.registry.heartbeat(" u ", " s1 ");
  EXPECT_TRUE(back.found);
  ASSERT_TRUE(back.transition);
  EXPECT_TRUE(back.transition->online);
  EXPECT_EQ(back.transition->conversationIDs, Strings{"c1"});
  EXPECT_TRUE(f.registry.isOnline("u"));
  EXPECT_TRUE(f.registry.expire().empty());
}

TEST(WatcherPresence, AnExpiredSessionBesideALiveOneGoesQuietly) {
  FakeClockRegistry f;
  ASSERT_TRUE(f.registry.registerSession("u", "old", Strings{"c1"}));
  f.now += 20s;
  ASSERT_TRUE(f.registry.registerSession("u", "new", Strings{"c2"}));
  f.now += 15s;
  EXPECT_TRUE(f.registry.expire().empty());
  EXPECT_EQ(f.registry.sessionCount(), 1u);
  EXPECT_TRUE(f.registry.isOnline("u"));
  f.now += 30s;
  auto swept = f.registry.expire();
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].conversationIDs, Strings{"c2"});
}

TEST(WatcherPresence, SessionsBelongToTheirUserAndFollowNewConversations) {
  FakeClockRegistry f;
  ASSERT_TRUE(f.registry.registerSession("u", "s1", Strings{"c1"}));
  auto other = f.registry.registerSession("v", "s1", Strings{"c9"});
  ASSERT_TRUE(other && *other);  // v's own first session
  EXPECT_FALSE(f.registry.heartbeat("w", "s1").found);
  ASSERT_TRUE(f.registry.subscribeUser("u", "c5"));
  ASSERT_TRUE(f.registry.subscribeUser("nobody", "c5"));
  auto gone = f.registry.unregisterSession("u", "s1");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->conversationIDs, (Strings{"c1", "c5"}));
  EXPECT_TRUE(f.registry.isOnline("v"));
}

TEST(WatcherPresence, ConcurrentCallersSeeOneTransitionPerChange) {
  WatcherPresence registry(kDefaultWatcherPresenceTTL);
  std::atomic<int> online{0};
  std::atomic<int> offline{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string session = "s" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        auto registered = registry.registerSession("u", session, Strings{"c1"});
        if (registered && *registered)
          ++online;
        registry.heartbeat("u", session);
        EXPECT_TRUE(registry.subscribeUser("u", "c2"));
        registry.isOnline("u");
        registry.expire();
        if (registry.unregisterSession("u", session))
          ++offline;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(online.load(), offline.load());
  EXPECT_GE(online.load(), 1);
  EXPECT_FALSE(registry.isOnline("u"));
}

}  // namespace
}  // namespace norvel::realtime

namespace norvel::realtime {
namespace {

// Other instances' watchers as a test sets them.
struct FixedElsewhere : WatchersElsewhere {
  std::set<std::string> online;
  std::set<std::pair<std::string, std::string>> sessions;
  int changes = 0;
  bool isOnline(std::string_view userID) const override {
    return online.contains(std::string(userID));
  }
  bool heartbeat(std::string_view userID, std::string_view sessionID) override {
    return sessions.contains({std::string(userID), std::string(sessionID)});
  }
  void sessionsChanged() override { ++changes; }
};

TEST(WatcherPresenceElsewhere, AUserOnlineOnAnotherInstanceMakesNoTransitionsHere) {
  FakeClockRegistry f;
  FixedElsewhere elsewhere;
  elsewhere.online = {"u"};
  elsewhere.sessions = {{"u", "remote"}};
  f.registry.setElsewhere(&elsewhere);

  EXPECT_TRUE(f.registry.isOnline("u"));
  auto registered = f.registry.registerSession("u", "s1", Strings{"c1"});
  ASSERT_TRUE(registered);
  EXPECT_FALSE(*registered);
  EXPECT_FALSE(f.registry.unregisterSession("u", "s1"));
  EXPECT_EQ(elsewhere.changes, 2);

  const WatcherHeartbeat remote = f.registry.heartbeat("u", "remote");
  EXPECT_TRUE(remote.found);
  EXPECT_FALSE(remote.transition);
  EXPECT_FALSE(f.registry.heartbeat("u", "unknown").found);

  // Once the other instance lets go, this one's sessions transition again.
  elsewhere.online.clear();
  EXPECT_FALSE(f.registry.isOnline("u"));
  auto again = f.registry.registerSession("u", "s2", Strings{"c1"});
  ASSERT_TRUE(again);
  ASSERT_TRUE(*again);
  EXPECT_TRUE((*again)->online);
}

}  // namespace
}  // namespace norvel::realtime
