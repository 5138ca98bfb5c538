// Watcher sessions kept alive and ended by their owner: POST /api/watchers/heartbeat and
// DELETE /api/watchers/sessions/{session id}, behind the bearer layer. A user renews or ends
// only sessions registered under their own user ID. A change of the user's online state is
// published to their conversations as "presence.updated".
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/api/caller.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/realtime/hub.hpp"
#include "server/realtime/watcher_presence.hpp"

namespace norvel::api {

// The trimmed session ID, or the error of the first rule it breaks: not blank
// (kWatcherPresenceSessionIDRequired), none of "/", "?", "#", "\", no control character
// (U+0000..U+001F, U+007F..U+009F).
Result<std::string> validateWatcherSessionID(std::string_view sessionID);

// The session ID of "/api/watchers/sessions/{id}" (the decoded path): one segment passing the
// rules above; else nullopt.
std::optional<std::string> watcherSessionIDFromPath(std::string_view path);

// The registry and hub outlive the handler; a null hub publishes nothing. Const and safe for
// concurrent requests.
class WatcherPresenceHandler {
 public:
  WatcherPresenceHandler(realtime::WatcherPresence& presence, realtime::Hub* hub)
      : presence_(presence), hub_(hub) {}

  // POST {"session_id": ...}: 204 once renewed; 404 "watcher session not found".
  http::Response handleHeartbeat(http::Request& request, const Caller& caller) const;
  // DELETE: 204 whether or not the session existed; 404 only for a bad ID in the path.
  http::Response handleSessionByID(http::Request& request, const Caller& caller) const;

 private:
  realtime::WatcherPresence& presence_;
  realtime::Hub* hub_;
};

}  // namespace norvel::api
