// Events shared by every server instance on one PostgreSQL database.
//
// Each published event is written to the table event_fanout under a lock that makes the
// table's IDs commit in ascending order, and a notification on the channel "norvel_events" tells
// every instance to read the rows after the last ID it has seen (the notification carries no
// payload: events of any size travel through the table). Every instance, the publishing one
// included, hands the rows to its hub in ID order, so each conversation's events arrive
// everywhere in the order they were published, once, and the ID doubles as the replay ID of
// the event streams. A listener connection that breaks is opened again with backoff and catches
// up from the table; a poll every second covers a lost notification. Rows older than the
// retention window are pruned.
//
// Publishing never waits: events queue (bounded) for one writer thread, and an event that finds
// the queue full is dropped (and logged). A request that publishes then waits, without holding a
// thread, until its events are committed, so that what its client does next is ordered after
// them on every instance. Created by start-up when EVENT_FANOUT=postgres; the
// hub must outlive it. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "server/realtime/hub.hpp"

namespace norvel::fanout {

// The notification channel every instance listens on.
inline constexpr std::string_view kEventChannel = "norvel_events";

struct FanoutOptions {
  std::string dsn;
  // This instance's name in the rows it writes.
  std::string instanceID;
  // How long rows stay in the table.
  std::chrono::nanoseconds retention = std::chrono::minutes(5);
  // Events waiting to be written before further ones are dropped.
  size_t queueCapacity = 10'000;
  // How often the table is read even without a notification.
  std::chrono::milliseconds pollInterval{1000};
};

class PostgresFanout final : public realtime::EventFanout {
 public:
  ~PostgresFanout() override;  // stops both threads (within a few seconds)
  PostgresFanout(const PostgresFanout&) = delete;
  PostgresFanout& operator=(const PostgresFanout&) = delete;

  bool publish(std::string conversationID, realtime::Event event) override;
  // Waits for the next commit of the writer that includes everything queued so far, or for its
  // next failure (the events stay queued and are written later).
  void awaitPublished(const Context& ctx) override;

  // Events written, and delivered to the hub, since start (diagnostics and tests).
  size_t publishedCount() const;

  struct State;

 private:
  friend Result<std::unique_ptr<PostgresFanout>> startPostgresFanout(realtime::Hub& hub,
                                                                     FanoutOptions options);
  explicit PostgresFanout(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// Creates the table when missing, starts the hub's replay log after the newest row, starts the
// writer and listener threads and sets itself as the hub's fan-out. Errors: the database could
// not be reached or refused the table.
Result<std::unique_ptr<PostgresFanout>> startPostgresFanout(realtime::Hub& hub,
                                                            FanoutOptions options);

}  // namespace norvel::fanout
