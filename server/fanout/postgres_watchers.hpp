// Watcher presence shared by every server instance on one PostgreSQL database.
//
// Once a second each instance writes its live watcher sessions to the table watcher_fanout
// (instance, user, session, conversations, expiry) and reads which users have a live session on
// another instance: the registry then counts those users as online and reports no transition
// for a user who stays online elsewhere. A heartbeat taken for a session held by another
// instance is written to that session's row, and its instance takes the later expiry on its next
// round. Rows of an instance that stopped writing expire with their sessions (30 seconds at most
// after the last heartbeat); the first instance to remove such a row announces its user
// offline, unless the user is online somewhere else.
//
// Created by start-up when EVENT_FANOUT=postgres; the registry and hub outlive it. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/realtime/hub.hpp"
#include "server/realtime/watcher_presence.hpp"

namespace norvel::fanout {

struct WatchersOptions {
  std::string dsn;
  std::string instanceID;
  // A session's life after a heartbeat.
  std::chrono::nanoseconds ttl = realtime::kDefaultWatcherPresenceTTL;
  // How often sessions are written and the other instances' ones read.
  std::chrono::milliseconds interval{1000};
  // How long past its expiry another instance's row waits before it is removed here (its own
  // instance normally removes it first).
  std::chrono::seconds reapGrace{5};
};

class PostgresWatchers final : public realtime::WatchersElsewhere {
 public:
  ~PostgresWatchers() override;  // stops the thread (within a few seconds)
  PostgresWatchers(const PostgresWatchers&) = delete;
  PostgresWatchers& operator=(const PostgresWatchers&) = delete;

  bool isOnline(std::string_view userID) const override;
  bool heartbeat(std::string_view userID, std::string_view sessionID) override;
  // Writes this instance's sessions at once rather than at the next round.
  void sessionsChanged() override;

  struct State;

 private:
  friend Result<std::unique_ptr<PostgresWatchers>> startPostgresWatchers(
      realtime::WatcherPresence& presence, realtime::Hub& hub, WatchersOptions options);
  explicit PostgresWatchers(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// Creates the table when missing, starts the thread and makes the registry count the other
// instances' watchers. Errors: the database could not be reached or refused the table.
Result<std::unique_ptr<PostgresWatchers>> startPostgresWatchers(realtime::WatcherPresence& presence,
                                                                realtime::Hub& hub,
                                                                WatchersOptions options);

}  // namespace norvel::fanout
