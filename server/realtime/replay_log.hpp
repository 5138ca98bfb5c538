// The recent events of every conversation, kept so that a stream that reconnects can be sent
// exactly what it missed.
//
// Each event is logged with an ID that ascends in the order the events are delivered (one counter
// per process, or the database's order when instances share events). The log forgets events older
// than its window and, past `capacity` events, the oldest ones: asking for events after an ID it
// can no longer vouch for answers nullopt, and the stream then tells its client to re-read its
// state. Not thread-safe: the hub calls it under its publishing lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/realtime/event_queue.hpp"

namespace norvel::realtime {

struct Replay {
  // The missed events of the followed conversations, oldest first.
  std::vector<std::shared_ptr<const Event>> events;
  // The newest ID logged when the replay was taken: every later event is still to come live.
  uint64_t through = 0;
};

class ReplayLog {
 public:
  using Clock = std::chrono::steady_clock;

  ReplayLog(std::chrono::nanoseconds window, size_t capacity)
      : window_(window), capacity_(capacity == 0 ? 1 : capacity) {}

  // Records the event (its `id` above every logged one) for the conversation.
  void append(std::string conversationID, std::shared_ptr<const Event> event,
              Clock::time_point now = Clock::now());

  // The logged events after `afterID` whose conversation is in `conversations` (sorted), or
  // nullopt when some event after `afterID` may have been forgotten, or `afterID` was never
  // issued.
  std::optional<Replay> since(uint64_t afterID, std::span<const std::string> conversations,
                              Clock::time_point now = Clock::now());

  // The newest ID logged (or vouched for by `startAfter`), 0 when none.
  uint64_t latestID() const { return latest_; }

  // Forgets everything and vouches for events after `id` only: what came before is unknown here
  // (an instance that joins late, or a gap in what it received).
  void startAfter(uint64_t id);

 private:
  struct Entry {
    std::string conversationID;
    std::shared_ptr<const Event> event;
    Clock::time_point loggedAt;
  };

  void forgetOld(Clock::time_point now);

  const std::chrono::nanoseconds window_;
  const size_t capacity_;
  std::deque<Entry> entries_;  // ascending IDs
  // Every event with an ID above this one and up to latest_ is in entries_.
  uint64_t coveredAfter_ = 0;
  uint64_t latest_ = 0;
};

}  // namespace norvel::realtime
