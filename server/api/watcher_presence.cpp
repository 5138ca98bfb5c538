/*
 * Renews and ends watcher sessions for the user who owns them. The session ID comes from the JSON
 * body for a renewal and from the path for an ending, and both go through the same validation. The
 * registry is changed first, and the transition it returns is then handed to the hub for
 * broadcast.
 */
#include "server/api/watcher_presence.hpp"

#include "common/json/decode.hpp"
#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/realtime/presence_events.hpp"

namespace norvel::api {

namespace {

constexpr std::string_view kSessionsPrefix = "/api/watchers/sessions/";

bool hasWatcherSessionControlCharacters(std::string_view text) {
  // Steps by whole characters, not bytes: "À" is the bytes C3 80, and 80 taken alone would look
  // like the control character U+0080. Bytes that do not decode are passed over.
  for (size_t pos = 0; pos < text.size();) {
    const DecodedRune decoded = decodeRune(text, pos);
    if (decoded.valid && (decoded.rune <= 31 || (decoded.rune >= 127 && decoded.rune <= 159)))
      return true;
    pos += decoded.width;
  }
  return false;
}

}  // namespace

// Trimming comes first, so the rules are applied to exactly the text that is returned.
Result<std::string> validateWatcherSessionID(std::string_view sessionID) {
  std::string id = trimmed(sessionID);
  if (id.empty())
    return fail(realtime::kWatcherPresenceSessionIDRequired);
  if (id.find_first_of("/?#\\") != std::string::npos)
    return fail("watcher session id must not contain path or query syntax");
  if (hasWatcherSessionControlCharacters(id))
    return fail("watcher session id must not contain control characters");
  return id;
}

std::optional<std::string> watcherSessionIDFromPath(std::string_view path) {
  if (!path.starts_with(kSessionsPrefix))
    return std::nullopt;
  const std::string_view rest = trimSpace(path.substr(kSessionsPrefix.size()));
  if (rest.empty() || rest.find('/') != std::string_view::npos)
    return std::nullopt;
  // The rule that failed is dropped here, so the caller sees one answer for every bad path.
  auto valid = validateWatcherSessionID(rest);
  if (!valid)
    return std::nullopt;
  return std::move(*valid);
}

http::Response WatcherPresenceHandler::handleHeartbeat(http::Request& request,
                                                       const Caller& caller) const {
  if (request.method != "POST")
    return methodNotAllowedResponse("POST");
  std::string sessionID;
  json::Fields fields;
  fields.text("session_id", sessionID);
  if (auto decoded = json::decodeStrict(request.body, fields); !decoded)
    return errorResponse(400, "invalid JSON body");
  // A session ID left empty by the decoding is refused here, before the registry is asked.
  auto valid = validateWatcherSessionID(sessionID);
  if (!valid)
    return errorResponse(400, valid.error().message());

  const realtime::WatcherHeartbeat renewed = presence_.heartbeat(caller.user.id, *valid);
  // An unknown session returns before the broadcast, so it publishes nothing.
  if (!renewed.found)
    return errorResponse(404, "watcher session not found");
  realtime::broadcastWatcherTransition(hub_, renewed.transition,
                                       realtime::PresenceKeyOrder::kSorted);
  return statusResponse(204);
}

http::Response WatcherPresenceHandler::handleSessionByID(http::Request& request,
                                                         const Caller& caller) const {
  if (request.method != "DELETE")
    return methodNotAllowedResponse("DELETE");
  const auto sessionID = watcherSessionIDFromPath(request.path);
  if (!sessionID)
    return errorResponse(404, "watcher session not found");
  // The argument is evaluated before the call, so the session is out of the registry by the time
  // the change is broadcast.
  realtime::broadcastWatcherTransition(hub_,
                                       presence_.unregisterSession(caller.user.id, *sessionID),
                                       realtime::PresenceKeyOrder::kSorted);
  return statusResponse(204);
}

}  // namespace norvel::api
