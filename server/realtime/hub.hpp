// The hub: which live streams follow which conversations, and the fan-out of events to them.
//
// Each open event stream registers one Client with the conversations it follows; a handler that
// changes a conversation publishes an Event to it and the hub offers that event to the queue of
// every following client without waiting. The hub never touches the network and never blocks a
// publisher. Every delivered event gets an ascending ID and stays in a bounded replay log for a
// while, so a stream that reconnects can be sent what it missed. With a fan-out set, published
// events go to it instead, and come back (from every instance, in one order) through `deliver`.
// One hub per process, shared by every handler; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/mutex.hpp"
#include "server/realtime/event_queue.hpp"
#include "server/realtime/replay_log.hpp"

namespace norvel::realtime {

// Events a stream may hold before further ones are dropped for it.
inline constexpr size_t kRealtimeSendBufferSize = 16;

inline const Error kClientNil = Error::sentinel("client is required");
inline const Error kClientUserIDRequired = Error::sentinel("client user id is required");
inline const Error kConversationIDMissing = Error::sentinel("conversation id is required");
inline const Error kEventTypeMissing = Error::sentinel("event type is required");

// One live stream, made and owned by the stream handler. The hub only ever offers to `send`;
// the stream is its only reader. Clients are told apart by identity, never by their fields.
struct Client {
  explicit Client(std::string userID, std::string kind,
                  size_t queueCapacity = kRealtimeSendBufferSize)
      : userID(std::move(userID)), kind(std::move(kind)), send(queueCapacity) {}

  const std::string userID;
  const std::string kind;  // "web", "watcher" or anything else, as the client said
  EventQueue send;
  // Set by the hub when an event was dropped for a full queue; a stream that can recover from
  // the replay log clears it.
  std::atomic<bool> missedEvents{false};
};

// Where published events go when instances share them: `publish` hands the event on without
// waiting, false when it had to drop it; `awaitPublished` waits (a request's fiber is suspended,
// no thread held) until every event handed on so far has reached the other instances, or their
// sharing failed for now. Called from any thread.
class EventFanout {
 public:
  virtual ~EventFanout() = default;
  virtual bool publish(std::string conversationID, Event event) = 0;
  virtual void awaitPublished(const Context& ctx) = 0;
};

struct HubOptions {
  // How long, and how many, delivered events stay in the replay log.
  std::chrono::nanoseconds replayWindow = std::chrono::minutes(5);
  size_t replayCapacity = 10'000;
};

// What a stream that asked for the events after an ID gets.
struct ReplayOutcome {
  enum class Kind {
    kEvents,  // `replay` holds exactly the missed events
    kResync,  // some may be gone (or the ID was never issued): the client must re-read its state
    kAhead,   // the ID is newer than any delivered here yet (another instance issued it)
  };
  Kind kind = Kind::kResync;
  Replay replay;  // through: the newest ID logged, also for kResync and kAhead
};

struct BroadcastResult {
  size_t delivered = 0;
  size_t dropped = 0;
};

// "web" or "watcher" when the trimmed text is exactly that, else "unknown".
std::string normalizeClientKind(std::string_view kind);

// The trimmed IDs without empty ones and repeats, in ascending order (a small set that costs
// one allocation, not one per entry).
std::vector<std::string> normalizeConversationSet(std::span<const std::string> ids);

class Hub {
 public:
  explicit Hub(HubOptions options = {}) : log_(options.replayWindow, options.replayCapacity) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Records the client (replacing an earlier registration of the same client) as following
  // `conversationIDs`. Errors, changing nothing: kClientNil, kClientUserIDRequired (blank user).
  Result<void> registerClient(const std::shared_ptr<Client>& client,
                              std::span<const std::string> conversationIDs);

  // Forgets the client; its queue is left as it is. A client not registered is no error.
  void unregisterClient(const std::shared_ptr<Client>& client);

  // Makes every registered client of the user follow the conversation too (a conversation that
  // just started). A user without clients is no error. Errors: kClientUserIDRequired,
  // kConversationIDMissing (either trimmed ID blank).
  Result<void> subscribeUser(std::string_view userID, std::string_view conversationID);

  // Offers the event, unchanged but for its new ID, to every client following the conversation;
  // a full queue drops it for that client only. With a fan-out set, hands the event to it
  // instead (counts zero, or one dropped when the fan-out refused it). Errors (counts zero):
  // kConversationIDMissing, kEventTypeMissing.
  Result<BroadcastResult> broadcastToConversation(std::string_view conversationID, Event event);

  // Sends every later published event to `fanout`, which outlives the hub. Set before the hub
  // is shared.
  void setFanout(EventFanout* fanout) { fanout_ = fanout; }

  // Returns once the events published so far are on their way to every stream: at once without
  // a fan-out; with one, once they have been shared (so a request that publishes, then answers,
  // orders its events before those of whatever its caller does next).
  void awaitPublished(const Context& ctx) {
    if (fanout_ != nullptr)
      fanout_->awaitPublished(ctx);
  }

  // Logs and offers an event that already has its ID (the fan-out's order); an ID not above the
  // newest logged one was delivered before and is skipped. Events for one hub must come from one
  // thread at a time.
  BroadcastResult deliver(std::string_view conversationID, Event event);

  // Forgets the replay log: only events with IDs above `id` can be replayed from now on.
  void startLogAfter(uint64_t id);

  // The events after `afterID` in the conversations the (registered) client follows. Taken
  // while no event is being delivered, so every event above `through` reaches the client's
  // queue afterwards and none at or below it does from then on.
  ReplayOutcome replayFor(const std::shared_ptr<Client>& client, uint64_t afterID);
  // The newest ID delivered (or vouched for by startLogAfter).
  uint64_t latestEventID() const;

  // Events offered to streams' queues since the hub was made: taken, and dropped for a full
  // queue (or refused by the fan-out).
  BroadcastResult totals() const {
    return {delivered_.load(std::memory_order_relaxed), dropped_.load(std::memory_order_relaxed)};
  }

  // Registered clients and the followers of one conversation, for tests and diagnostics.
  size_t clientCount() const;
  size_t followerCount(std::string_view conversationID) const;

 private:
  using ClientSet = std::unordered_set<std::shared_ptr<Client>>;
  struct ClientState {
    std::string userID;                      // trimmed
    std::string kind;                        // normalised
    std::vector<std::string> conversations;  // sorted, no repeats
  };

  void removeLocked(const std::shared_ptr<Client>& client) REQUIRES(mutex_);
  BroadcastResult deliverLocked(const std::string& conversationID, Event event)
      REQUIRES(deliverMutex_) EXCLUDES(mutex_);

  // Adds one broadcast's counts to the totals.
  BroadcastResult counted(BroadcastResult result);

  EventFanout* fanout_ = nullptr;
  std::atomic<size_t> delivered_{0};
  std::atomic<size_t> dropped_{0};

  // Held while an event is logged and offered, so queues see events in ID order.
  mutable Mutex deliverMutex_ ACQUIRED_BEFORE(mutex_);
  ReplayLog log_ GUARDED_BY(deliverMutex_);
  uint64_t nextID_ GUARDED_BY(deliverMutex_) = 0;

  mutable SharedMutex mutex_;
  // A client is in the two indexes exactly under its state's user and conversations, and only
  // while it is in clients_; no inner set is ever empty.
  std::unordered_map<std::shared_ptr<Client>, ClientState> clients_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, ClientSet> userClients_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, ClientSet> conversationClients_ GUARDED_BY(mutex_);
};

}  // namespace norvel::realtime
