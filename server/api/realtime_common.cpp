/*
 * Hands one event to a conversation's hub and turns the outcome into a log line, so callers get no
 * result to act on.
 */
#include "server/api/realtime_common.hpp"

#include "common/log.hpp"

namespace norvel::api {

void broadcastConversationEvent(realtime::Hub* hub, std::string_view conversationID,
                                std::string_view eventName, std::string dataJSON) {
  if (hub == nullptr)
    return;
  auto sent =
      hub->broadcastToConversation(conversationID, {std::string(eventName), std::move(dataJSON)});
  // The text in dataJSON was moved into the event and must not be read from here on.
  if (!sent) {
    logf("broadcast failed conversation={} event={}: {}", conversationID, eventName,
         sent.error().message());
    return;
  }
  logf("broadcast conversation={} event={} delivered={} dropped={}", conversationID, eventName,
       sent->delivered, sent->dropped);
}

}  // namespace norvel::api
