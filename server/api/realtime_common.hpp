// Publishing to the live streams of a conversation, shared by every handler that changes one
// ("presence.updated" has its own publisher: server/realtime/presence_events.hpp).
// Publishing never blocks (the hub drops an event for a full queue) and never changes an answer:
// failures are only logged. A null hub publishes nothing. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "server/models/wire.hpp"
#include "server/realtime/hub.hpp"

namespace norvel::api {

// Publishes the event with its data given as JSON text (empty: null) and logs the counts
// ("broadcast conversation=... event=... delivered=... dropped=...") or the refusal.
void broadcastConversationEvent(realtime::Hub* hub, std::string_view conversationID,
                                std::string_view eventName, std::string dataJSON);

// The same with a record (or list of records) in its wire form as the data.
template <class T>
void broadcastConversationRecord(realtime::Hub* hub, std::string_view conversationID,
                                 std::string_view eventName, const T& record) {
  broadcastConversationEvent(hub, conversationID, eventName, models::toJSON(record));
}

}  // namespace norvel::api
