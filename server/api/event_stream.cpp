#include "server/api/event_stream.hpp"

#include <cstring>
#include <optional>

#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "server/api/conversations.hpp"
#include "server/api/http.hpp"
#include "server/realtime/presence_events.hpp"

namespace norvel::api {

std::string formatSSEEvent(const realtime::Event& event) {
  std::string frame;
  frame.reserve(event.type.size() * 2 + event.data.size() + 40);
  frame.append("event: ").append(event.type).append("\ndata: {\"data\":");
  frame.append(event.data.empty() ? std::string_view("null") : std::string_view(event.data));
  frame.append(",\"type\":");
  json::appendQuoted(frame, event.type, true);
  frame.append("}\n\n");
  return frame;
}

std::string formatSSEEventWithID(const realtime::Event& event) {
  return "id: " + std::to_string(event.id) + "\n" + formatSSEEvent(event);
}

std::string formatSSEComment(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + 4);
  frame.append(": ").append(text).append("\n\n");
  return frame;
}

std::string eventStreamClientKind(const http::Request& request) {
  const std::string kind = trimmed(request.queryValue("client_kind"));
  return kind.empty() ? "web" : realtime::normalizeClientKind(kind);
}

namespace {

// How a replaying stream starts: after this ID (nullopt: re-read, the ID was not one we issue).
struct ReplayStart {
  std::optional<uint64_t> afterID;
  // Whether the client asked for missed events (a "Last-Event-ID" header) or starts afresh.
  bool resume = false;
};

// A decimal ID of at most 19 digits, as the stream writes them.
std::optional<uint64_t> parseEventID(std::string_view text) {
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  uint64_t id = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id;
}

// One open stream: the only reader of its client's queue and the only writer of its response.
// The connection calls start, pull and finish one at a time; the hub's publishers only offer
// to the queue, whose waker asks the connection to pull.
class EventStream final : public http::StreamSource {
 public:
  EventStream(std::shared_ptr<realtime::Client> client, realtime::Hub& hub,
              realtime::WatcherPresence& presence, std::optional<std::string> watcherSessionID,
              std::chrono::nanoseconds heartbeatInterval, std::optional<StreamSlots::Slot> slot)
      : slot_(std::move(slot)),
        client_(std::move(client)),
        hub_(hub),
        presence_(presence),
        watcherSessionID_(std::move(watcherSessionID)),
        heartbeatInterval_(heartbeatInterval) {}

  // Makes this a replaying stream (before the connection starts it).
  void replayFrom(ReplayStart start, std::chrono::nanoseconds aheadWait) {
    replaying_ = true;
    aheadWait_ = aheadWait;
    if (!start.afterID) {
      needResync_ = true;
      return;
    }
    lastID_ = *start.afterID;
    needReplay_ = start.resume;
    announceStart_ = !start.resume;
  }

  // A response dropped before the connection streamed it still leaves nothing registered.
  ~EventStream() override { teardown(); }

  void start(std::function<void()> wake) override {
    nextTick_ = std::chrono::steady_clock::now() + heartbeatInterval_;
    client_->send.setWaker(std::move(wake));
  }

  http::StreamPull pull() override {
    http::StreamPull out;
    wrote_ = {};
    if (!connected_) {
      connected_ = true;
      wrote_.bootstrap = true;
      out.data = formatSSEComment("connected");
      if (announceStart_)
        out.data += "id: " + std::to_string(lastID_) + "\n\n";
    }
    // Events are preferred, but every pull also checks the ticker, so a busy stream still
    // sweeps and keeps alive on time.
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextTick_) {
      nextTick_ = now + heartbeatInterval_;
      realtime::broadcastWatcherTransitions(&hub_, presence_.expire());
      wrote_.heartbeat = true;
      out.data += formatSSEComment("keep-alive");
    }
    out.wakeAt = nextTick_;
    if (replaying_ && !catchUp(out, now))
      return out;
    while (auto event = client_->send.poll()) {
      const realtime::Event& next = **event;
      // Replayed already, or before this stream's start.
      if (replaying_ && next.id <= lastID_)
        continue;
      if (!appendEvent(out, next))
        return out;
    }
    return out;
  }

  void finish(const http::StreamEnd& end) override {
    if (end.reason == http::StreamEnd::Reason::kWriteFailed && !end.expectedDisconnect)
      logWriteFailure(end.error);
    teardown();
  }

 private:
  // What the last pull handed to the connection, to name a failed write.
  struct Wrote {
    bool bootstrap = false;
    bool heartbeat = false;
    std::optional<std::string> lastEvent;
  };

  // Appends one event frame; false (the stream ends) for data that is not one line.
  bool appendEvent(http::StreamPull& out, const realtime::Event& event) {
    // A line break would end the "data:" line early and corrupt the frame.
    if (event.dataHasLineBreak) {
      logf("sse write failed user={} event={}: event data is not one line of JSON", client_->userID,
           event.type);
      out.done = true;
      return false;
    }
    wrote_.lastEvent = event.type;
    if (replaying_) {
      out.data += formatSSEEventWithID(event);
      lastID_ = event.id;
    } else {
      out.data += formatSSEEvent(event);
    }
    return true;
  }

  // Sends what the client asked for or lost to a full queue, from the hub's log; false when the
  // pull must end here (the stream ended, or an ID from elsewhere is awaited).
  bool catchUp(http::StreamPull& out, std::chrono::steady_clock::time_point now) {
    if (client_->missedEvents.exchange(false))
      needReplay_ = true;
    if (!needReplay_ && !needResync_)
      return true;
    realtime::ReplayOutcome outcome;
    if (needResync_) {
      outcome.replay.through = hub_.latestEventID();
    } else {
      outcome = hub_.replayFor(client_, lastID_);
      if (outcome.kind == realtime::ReplayOutcome::Kind::kAhead) {
        if (!aheadSince_)
          aheadSince_ = now;
        if (now - *aheadSince_ < aheadWait_) {
          out.wakeAt = std::min(*out.wakeAt, now + kAheadPoll);
          return false;
        }
      }
    }
    needReplay_ = false;
    needResync_ = false;
    if (outcome.kind == realtime::ReplayOutcome::Kind::kEvents) {
      for (const auto& event : outcome.replay.events) {
        if (!appendEvent(out, *event))
          return false;
      }
    } else {
      realtime::Event resync{"resync", ""};
      resync.id = outcome.replay.through;
      wrote_.lastEvent = resync.type;
      out.data += formatSSEEventWithID(resync);
    }
    lastID_ = outcome.replay.through;
    return true;
  }

  void logWriteFailure(const std::string& error) const {
    if (wrote_.bootstrap)
      logf("sse bootstrap write failed user={}: {}", client_->userID, error);
    else if (wrote_.lastEvent)
      logf("sse write failed user={} event={}: {}", client_->userID, *wrote_.lastEvent, error);
    else
      logf("sse heartbeat failed user={}: {}", client_->userID, error);
  }

  void teardown() {
    if (tornDown_)
      return;
    tornDown_ = true;
    slot_.reset();
    client_->send.setWaker({});
    hub_.unregisterClient(client_);
    if (watcherSessionID_) {
      realtime::broadcastWatcherTransition(
          &hub_, presence_.unregisterSession(client_->userID, *watcherSessionID_));
    }
  }

  // The account's place among its open streams, given back when the stream ends.
  std::optional<StreamSlots::Slot> slot_;
  const std::shared_ptr<realtime::Client> client_;
  realtime::Hub& hub_;
  realtime::WatcherPresence& presence_;
  const std::optional<std::string> watcherSessionID_;
  const std::chrono::nanoseconds heartbeatInterval_;
  std::chrono::steady_clock::time_point nextTick_ = std::chrono::steady_clock::time_point::max();
  bool connected_ = false;
  bool tornDown_ = false;
  Wrote wrote_;

  static constexpr std::chrono::milliseconds kAheadPoll{50};
  // Replay state; only the connection's calls touch it.
  bool replaying_ = false;
  bool announceStart_ = false;  // a fresh replaying stream opens with the ID it starts after
  bool needReplay_ = false;
  bool needResync_ = false;
  uint64_t lastID_ = 0;  // the newest ID sent (or started after)
  std::chrono::nanoseconds aheadWait_{};
  std::optional<std::chrono::steady_clock::time_point> aheadSince_;
};

}  // namespace

http::Response EventStreamHandler::handleEventStream(http::Request& request) const {
  if (request.method != "GET")
    return methodNotAllowedResponse("GET");
  const std::string token = trimmed(request.queryValue("token"));
  if (token.empty())
    return errorResponse(401, "missing or invalid bearer token");
  auto user = store_.getUserBySessionToken(request.context, token);
  if (!user) {
    if (user.error().is(store::kNotFound))
      return errorResponse(401, "invalid session token");
    return serverErrorResponse("failed to validate bearer token",
                               user.error().wrap("sse token lookup"));
  }

  std::optional<StreamSlots::Slot> slot;
  if (limits_) {
    auto admitted = limits_->admitStream(user->id);
    if (!admitted)
      return std::move(admitted.error());
    slot = std::move(*admitted);
  }

  auto client = std::make_shared<realtime::Client>(user->id, eventStreamClientKind(request));
  const bool replaying = trimmed(request.queryValue("replay")) == "1";
  // Read before registering: every event above it reaches this stream's queue.
  const uint64_t startID = hub_.latestEventID();
  auto conversationIDs = listConversationIDsForUser(request.context, store_, user->id);
  if (!conversationIDs) {
    logf("sse bootstrap failed user={}: {}", user->id, conversationIDs.error().message());
    return serverErrorResponse("failed to list conversations", conversationIDs.error());
  }
  if (auto registered = hub_.registerClient(client, *conversationIDs); !registered) {
    logf("sse register failed user={} conversations={}: {}", user->id, conversationIDs->size(),
         registered.error().message());
    return serverErrorResponse("failed to start event stream", registered.error());
  }

  std::optional<std::string> watcherSessionID;
  if (client->kind == "watcher") {
    std::string sessionID = trimmed(request.queryValue("watcher_session_id"));
    if (sessionID.empty()) {
      auto fresh = randomUUIDv4();
      if (!fresh) {
        hub_.unregisterClient(client);
        return serverErrorResponse("failed to start event stream",
                                   fresh.error().wrap("new watcher session id"));
      }
      sessionID = std::move(*fresh);
    }
    auto change = presence_.registerSession(user->id, sessionID, *conversationIDs);
    if (!change) {
      hub_.unregisterClient(client);
      logf("watcher presence register failed user={} session={}: {}", user->id, sessionID,
           change.error().message());
      return errorResponse(400, "invalid watcher session");
    }
    realtime::broadcastWatcherTransition(&hub_, *change);
    watcherSessionID = std::move(sessionID);
  }

  http::Response response;
  response.headers.set("Content-Type", "text/event-stream");
  response.headers.set("Cache-Control", "no-cache");
  response.headers.set("Connection", "keep-alive");
  response.headers.set("X-Accel-Buffering", "no");
  auto stream =
      std::make_shared<EventStream>(std::move(client), hub_, presence_, std::move(watcherSessionID),
                                    heartbeatInterval_, std::move(slot));
  if (replaying) {
    ReplayStart start{startID, false};
    if (auto lastEventID = request.headers.get("Last-Event-ID")) {
      start = {parseEventID(trimSpace(*lastEventID)), true};
    }
    stream->replayFrom(start, replayAheadWait_);
  }
  response.stream = std::move(stream);
  return response;
}

}  // namespace norvel::api
