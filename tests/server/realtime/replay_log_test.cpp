#include "server/realtime/replay_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/realtime/hub.hpp"

namespace norvel::realtime {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const Event> event(uint64_t id) {
  Event made{"message.new", "{}"};
  made.id = id;
  return std::make_shared<const Event>(std::move(made));
}

std::vector<uint64_t> ids(const Replay& replay) {
  std::vector<uint64_t> out;
  for (const auto& logged : replay.events)
    out.push_back(logged->id);
  return out;
}

TEST(ReplayLog, ReplaysTheFollowedConversationsAfterAnIDAndForgetsByAgeAndCount) {
  const auto t0 = ReplayLog::Clock::time_point() + 1h;
  ReplayLog log(60s, 4);
  log.append("c1", event(1), t0);
  log.append("c2", event(2), t0);
  log.append("c1", event(3), t0 + 30s);
  const std::vector<std::string> c1{"c1"};

  auto replay = log.since(1, c1, t0 + 30s);
  ASSERT_TRUE(replay);
  EXPECT_EQ(ids(*replay), std::vector<uint64_t>{3});
  EXPECT_EQ(replay->through, 3u);
  EXPECT_FALSE(log.since(4, c1, t0 + 30s)) << "never issued";

  // Events 1 and 2 grow older than the window: after 0 nothing can be vouched for, after 2 can.
  EXPECT_FALSE(log.since(0, c1, t0 + 61s));
  ASSERT_TRUE(log.since(2, c1, t0 + 61s));

  for (uint64_t id = 4; id <= 8; ++id)
    log.append("c1", event(id), t0 + 62s);
  EXPECT_FALSE(log.since(3, c1, t0 + 62s)) << "pushed out by count";
  replay = log.since(4, c1, t0 + 62s);
  ASSERT_TRUE(replay);
  EXPECT_EQ(ids(*replay), (std::vector<uint64_t>{5, 6, 7, 8}));

  log.startAfter(100);
  EXPECT_FALSE(log.since(8, c1, t0 + 62s));
  replay = log.since(100, c1, t0 + 62s);
  ASSERT_TRUE(replay);
  EXPECT_TRUE(replay->events.empty());
}

TEST(HubReplay, AMissedEventIsFlaggedAndReplayedInOrder) {
  Hub hub(HubOptions{.replayWindow = 1min, .replayCapacity = 100});
  auto client = std::make_shared<Client>("u1", "web", 1);
  const std::vector<std::string> followed{"c1"};
  ASSERT_TRUE(hub.registerClient(client, followed));
  for (const char* type : {"a", "b", "c"})
    ASSERT_TRUE(hub.broadcastToConversation("c1", Event{type, ""}));
  ASSERT_TRUE(hub.broadcastToConversation("c2", Event{"elsewhere", ""}));
  EXPECT_TRUE(client->missedEvents.load());

  const ReplayOutcome outcome = hub.replayFor(client, 1);
  ASSERT_EQ(outcome.kind, ReplayOutcome::Kind::kEvents);
  ASSERT_EQ(outcome.replay.events.size(), 2u);
  EXPECT_EQ(outcome.replay.events[0]->type, "b");
  EXPECT_EQ(outcome.replay.events[1]->type, "c");
  EXPECT_EQ(outcome.replay.through, 4u);
  EXPECT_EQ(hub.replayFor(client, 9).kind, ReplayOutcome::Kind::kAhead);
}

}  // namespace
}  // namespace norvel::realtime
