#include "server/realtime/presence_events.hpp"

#include <gtest/gtest.h>

namespace norvel::realtime {
namespace {

std::vector<std::pair<std::string, std::string>> drainNamesAndData(Client& client) {
  std::vector<std::pair<std::string, std::string>> events;
  while (auto event = client.send.poll())
    events.emplace_back((*event)->type, (*event)->data);
  return events;
}

TEST(PresenceEvents, PresenceGoesOncePerDistinctConversationWithTheEventRecord) {
  Hub hub;
  auto client = std::make_shared<Client>("u2", "web");
  const std::vector<std::string> followed = {"c1", "c2"};
  ASSERT_TRUE(hub.registerClient(client, followed));

  broadcastWatcherTransition(
      &hub, WatcherPresenceTransition{" u1 ", {"c1", " c1 ", "", "c2", "c3"}, true});
  const auto events = drainNamesAndData(*client);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "presence.updated");
  EXPECT_EQ(events[0].second,
            R"({"conversation_id":"c1","user_id":"u1","client_kind":"watcher","online":true})");
  EXPECT_EQ(events[1].second,
            R"({"conversation_id":"c2","user_id":"u1","client_kind":"watcher","online":true})");

  broadcastWatcherTransition(&hub, std::nullopt);
  broadcastWatcherTransition(nullptr, WatcherPresenceTransition{"u1", {"c1"}, false});
  EXPECT_TRUE(drainNamesAndData(*client).empty());
}

TEST(PresenceEvents, SortedKeysCarryTheSameFourValues) {
  Hub hub;
  auto client = std::make_shared<Client>("u2", "web");
  const std::vector<std::string> followed = {"c1"};
  ASSERT_TRUE(hub.registerClient(client, followed));

  broadcastWatcherTransition(&hub, WatcherPresenceTransition{"u1", {"c1", "c1"}, false},
                             PresenceKeyOrder::kSorted);
  const auto events = drainNamesAndData(*client);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            R"({"client_kind":"watcher","conversation_id":"c1","online":false,"user_id":"u1"})");
}

}  // namespace
}  // namespace norvel::realtime
