/*
 * Turns a change in a user's watcher state into "presence.updated" events and hands them to the
 * hub, one for each distinct conversation. The two transition functions only unpack their argument
 * and end in broadcastWatcherPresence, which tidies the IDs, builds the JSON data and publishes.
 * Nothing is kept between calls, and one refused conversation does not stop the rest.
 */
#include "server/realtime/presence_events.hpp"

#include <unordered_set>

#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/models/wire.hpp"

namespace norvel::realtime {

namespace {

std::string presenceData(const std::string& conversationID, const std::string& userID, bool online,
                         PresenceKeyOrder order) {
  // Record order comes from the event's own serializer, while the sorted form is written out by
  // hand below, so a change to the event's fields must be made in both.
  if (order == PresenceKeyOrder::kRecord)
    return models::toJSON(models::WatcherPresenceEvent{conversationID, userID, "watcher", online});
  json::Writer data;
  data.beginObject();
  data.key("client_kind").string("watcher");
  data.key("conversation_id").string(conversationID);
  data.key("online").boolean(online);
  data.key("user_id").string(userID);
  data.endObject();
  return data.take();
}

}  // namespace

void broadcastWatcherPresence(Hub* hub, std::span<const std::string> conversationIDs,
                              std::string_view userID, bool online, PresenceKeyOrder order) {
  if (hub == nullptr)
    return;
  const std::string user = trimmed(userID);
  std::unordered_set<std::string> seen;
  for (const std::string& id : conversationIDs) {
    std::string conversationID = trimmed(id);
    // Repeats are judged after trimming: of {"c1", " c1 ", ""} only the first is published.
    if (conversationID.empty() || !seen.insert(conversationID).second)
      continue;
    auto sent = hub->broadcastToConversation(
        conversationID, {"presence.updated", presenceData(conversationID, user, online, order)});
    if (!sent) {
      logf("presence broadcast failed conversation={} user={} online={}: {}", conversationID, user,
           online, sent.error().message());
    }
  }
}

void broadcastWatcherTransition(Hub* hub, const std::optional<WatcherPresenceTransition>& change,
                                PresenceKeyOrder order) {
  if (change)
    broadcastWatcherPresence(hub, change->conversationIDs, change->userID, change->online, order);
}

void broadcastWatcherTransitions(Hub* hub, const std::vector<WatcherPresenceTransition>& changes) {
  // Goes out in list order, with the default kRecord key order.
  for (const auto& change : changes)
    broadcastWatcherPresence(hub, change.conversationIDs, change.userID, change.online);
}

}  // namespace norvel::realtime
