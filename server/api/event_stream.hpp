// GET /api/events: the live Server-Sent Events stream of every conversation of the user whose
// session token is in the query ("token"), for browsers ("web") and command-line watchers
// ("watcher", which also hold a watcher presence session while the stream is open).
//
// The handler checks the request, registers the stream's client in the hub (and the watcher
// session in the registry) and returns a streaming response; the connection then drives the
// stream without holding a thread. Each frame is written and flushed as it comes: queued events,
// a keep-alive comment on every heartbeat tick (which also sweeps expired watcher sessions), and
// the stream ends when the client goes away. Its teardown (unregister the client; end the
// watcher session, announcing the user offline when it was their last) runs exactly once.
//
// With "replay=1" in the query, every event frame starts with an "id: " line (and the stream
// opens with the ID it starts after), the stream never loses an event to a full queue while the
// hub's replay log still holds it, and a "Last-Event-ID" header asks for the events after that ID
// first: exactly those of the user's conversations, in order, or the event "resync" (data null)
// when the log can no longer vouch for them. Without "replay=1" the stream is unchanged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/api/spending_limits.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/realtime/hub.hpp"
#include "server/realtime/watcher_presence.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

inline constexpr std::chrono::seconds kEventStreamHeartbeatInterval{25};

// "event: <type>\ndata: {"data":<data or null>,"type":<type>}\n\n".
std::string formatSSEEvent(const realtime::Event& event);
// "id: <id>\n" followed by formatSSEEvent.
std::string formatSSEEventWithID(const realtime::Event& event);
// ": <text>\n\n".
std::string formatSSEComment(std::string_view text);

// The trimmed "client_kind" parameter: "web" when empty, else normalised ("unknown" for
// anything but exactly "web" or "watcher").
std::string eventStreamClientKind(const http::Request& request);

// The store, hub and registry outlive the handler and every stream it opened. Const and safe for
// concurrent requests.
class EventStreamHandler {
 public:
  struct Parts {
    realtime::Hub& hub;
    realtime::WatcherPresence& presence;
    std::chrono::nanoseconds heartbeatInterval = kEventStreamHeartbeatInterval;
    // How long a replaying stream waits for an ID newer than any delivered here to arrive
    // (instances sharing events see a new ID a moment apart) before it answers "resync"; zero
    // answers at once.
    std::chrono::nanoseconds replayAheadWait{};
    std::shared_ptr<SpendingLimits> limits;  // null: no limits
  };

  EventStreamHandler(store::Store& store, Parts parts)
      : store_(store),
        hub_(parts.hub),
        presence_(parts.presence),
        heartbeatInterval_(parts.heartbeatInterval),
        replayAheadWait_(parts.replayAheadWait),
        limits_(std::move(parts.limits)) {}

  http::Response handleEventStream(http::Request& request) const;

 private:
  store::Store& store_;
  realtime::Hub& hub_;
  realtime::WatcherPresence& presence_;
  std::chrono::nanoseconds heartbeatInterval_;
  std::chrono::nanoseconds replayAheadWait_;
  std::shared_ptr<SpendingLimits> limits_;  // null: none
};

}  // namespace norvel::api
