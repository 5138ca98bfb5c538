// A watcher session held while a wait is connected: the event stream that registers it on the
// server (a replaying one, so a later connection can ask for what this one missed), and a keeper
// thread that renews it every ten seconds. The keeper also ends the stream (which ends a blocked
// next()) as soon as the wait's context is done or its deadline passes, so a cancelled or
// timed-out wait returns within a fraction of a second.
//
// next() and lastEventID() are for one thread; the destructor stops the keeper, closes the stream
// and ends the session on the server, unless the server ended it already (it forgot the session,
// or the stream dropped, which ends a session on the server too).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cli/api/client.hpp"
#include "cli/mcp/event_source.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace norvel::mcp {

class WatcherSession {
 public:
  using Clock = std::chrono::steady_clock;

  // Registers a new session (a fresh random ID) by opening the stream, after `lastEventID` when
  // it is not empty; `onRenewed` (optional) is called on the keeper's thread after each
  // heartbeat. Errors: "generate watcher session id: ...", the client's URL errors and the
  // opener's.
  static Result<std::unique_ptr<WatcherSession>> open(const Context& context,
                                                      std::shared_ptr<api::Client> client,
                                                      const EventSourceOpener& openEvents,
                                                      Clock::time_point deadline,
                                                      std::function<void()> onRenewed = {},
                                                      std::string_view lastEventID = {});
  ~WatcherSession();
  WatcherSession(const WatcherSession&) = delete;
  WatcherSession& operator=(const WatcherSession&) = delete;

  // The next event. Fails once the stream is closed (the wait's context ended, its deadline
  // passed, or the session was forgotten) or dropped.
  Result<StreamEvent> next();

  // The stream's position so far (EventSource::lastEventID).
  std::string lastEventID() const { return stream_->lastEventID(); }

  // The server answered a heartbeat with "watcher session not found" (it expired, say): the
  // stream was closed and a new session is needed.
  bool forgotten() const { return forgotten_.load(std::memory_order_acquire); }

 private:
  WatcherSession(Context context, std::shared_ptr<api::Client> client, std::string id,
                 std::unique_ptr<EventSource> stream, Clock::time_point deadline,
                 std::function<void()> onRenewed);
  void keep(std::stop_token stop);
  // Closes the stream on purpose, so next() does not take it for a drop.
  void closeStream();

  Context context_;
  std::shared_ptr<api::Client> client_;
  std::string id_;
  std::unique_ptr<EventSource> stream_;
  Clock::time_point deadline_;
  std::function<void()> onRenewed_;
  std::atomic<bool> forgotten_{false};
  bool dropped_ = false;  // next() failed without close(); only the reading thread touches it
  std::atomic<bool> closing_{false};
  std::jthread keeper_;  // last: it uses everything above
};

}  // namespace norvel::mcp
