#include "server/api/realtime_common.hpp"

#include <gtest/gtest.h>

namespace norvel::api {
namespace {

std::vector<std::pair<std::string, std::string>> drain(realtime::Client& client) {
  std::vector<std::pair<std::string, std::string>> events;
  while (auto event = client.send.poll())
    events.emplace_back((*event)->type, (*event)->data);
  return events;
}

TEST(RealtimeCommon, ConversationEventsCarryTheirDataUnchanged) {
  realtime::Hub hub;
  auto client = std::make_shared<realtime::Client>("u1", "web");
  const std::vector<std::string> followed = {"c1"};
  ASSERT_TRUE(hub.registerClient(client, followed));
  broadcastConversationEvent(&hub, "c1", "message.deleted", R"({"id":"m1"})");
  broadcastConversationEvent(&hub, "c1", " ", "{}");  // refused by the hub, only logged
  broadcastConversationEvent(nullptr, "c1", "message.deleted", "{}");
  const auto events = drain(*client);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            std::make_pair(std::string("message.deleted"), std::string(R"({"id":"m1"})")));
}

}  // namespace
}  // namespace norvel::api
