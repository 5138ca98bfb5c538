#include "cli/mcp/watcher_session.hpp"

#include <condition_variable>
#include <mutex>

#include "cli/api/watcher_sessions.hpp"
#include "common/log.hpp"

namespace norvel::mcp {

namespace {

using std::chrono::milliseconds;

// The server forgets a session 30 seconds after its last sign of life.
constexpr milliseconds kHeartbeatInterval = std::chrono::seconds(10);
constexpr milliseconds kWatcherRequestTimeout = std::chrono::seconds(5);
// How often the keeper looks at the wait's context, which has no way to notify.
constexpr milliseconds kContextPoll{100};

}  // namespace

Result<std::unique_ptr<WatcherSession>> WatcherSession::open(const Context& context,
                                                             std::shared_ptr<api::Client> client,
                                                             const EventSourceOpener& openEvents,
                                                             Clock::time_point deadline,
                                                             std::function<void()> onRenewed,
                                                             std::string_view lastEventID) {
  auto id = api::newWatcherSessionID();
  if (!id)
    return fail(id.error());
  auto url = client->eventStreamURLWithWatcherSession("watcher", *id);
  if (!url)
    return fail(url.error());
  // A replaying stream numbers its events, so a later connection can ask for what it missed.
  const char* separator = url->find('?') == std::string::npos ? "?" : "&";
  auto stream = openEvents(*url + separator + "replay=1", lastEventID);
  if (!stream)
    return fail(stream.error());
  return std::unique_ptr<WatcherSession>(new WatcherSession(
      context, std::move(client), *id, std::move(*stream), deadline, std::move(onRenewed)));
}

WatcherSession::WatcherSession(Context context, std::shared_ptr<api::Client> client, std::string id,
                               std::unique_ptr<EventSource> stream, Clock::time_point deadline,
                               std::function<void()> onRenewed)
    : context_(std::move(context)),
      client_(std::move(client)),
      id_(std::move(id)),
      stream_(std::move(stream)),
      deadline_(deadline),
      onRenewed_(std::move(onRenewed)),
      keeper_([this](std::stop_token stop) { keep(stop); }) {}

Result<StreamEvent> WatcherSession::next() {
  auto event = stream_->next();
  if (!event && !closing_.load(std::memory_order_acquire))
    dropped_ = true;
  return event;
}

void WatcherSession::closeStream() {
  closing_.store(true, std::memory_order_release);
  stream_->close();
}

WatcherSession::~WatcherSession() {
  keeper_.request_stop();
  keeper_.join();
  closeStream();
  if (forgotten() || dropped_)
    return;
  // A fresh context: the wait's own may be cancelled, and the session must end all the same.
  const Context request = Context().withDeadline(Clock::now() + kWatcherRequestTimeout);
  if (auto ended = client_->unregisterWatcherSession(request, id_); !ended)
    logf("warning: watcher session cleanup failed: {}", ended.error().message());
}

void WatcherSession::keep(std::stop_token stop) {
  std::mutex mutex;  // only for sleeping until the next look or the stop
  std::condition_variable_any wake;
  auto nextHeartbeat = Clock::now() + kHeartbeatInterval;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, kContextPoll, [] { return false; });
    }
    if (stop.stop_requested())
      return;
    const auto now = Clock::now();
    if (context_.done() || now >= deadline_) {
      closeStream();
      return;
    }
    if (now < nextHeartbeat)
      continue;
    const Context request = context_.withDeadline(now + kWatcherRequestTimeout);
    auto renewed = client_->watcherHeartbeat(request, id_);
    if (!renewed && !context_.done()) {
      if (api::isWatcherSessionNotFound(renewed.error())) {
        forgotten_.store(true, std::memory_order_release);
        closeStream();
        return;
      }
      logf("warning: watcher heartbeat failed: {}", renewed.error().message());
    }
    if (onRenewed_)
      onRenewed_();
    nextHeartbeat = Clock::now() + kHeartbeatInterval;
  }
}

}  // namespace norvel::mcp
