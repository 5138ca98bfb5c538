#include "server/fanout/postgres_watchers.hpp"

#include <condition_variable>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/text.hpp"
#include "server/fanout/statements.hpp"
#include "server/realtime/presence_events.hpp"
#include "server/store/db/postgres.hpp"

namespace norvel::fanout {

namespace {

using SystemClock = std::chrono::system_clock;

constexpr std::string_view kWatchersSchema = R"(
CREATE TABLE IF NOT EXISTS watcher_fanout (
  instance_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  conversation_ids TEXT NOT NULL,
  expires_at TIMESTAMPTZ NOT NULL,
  PRIMARY KEY (instance_id, user_id, session_id)
);
CREATE INDEX IF NOT EXISTS watcher_fanout_user ON watcher_fanout (user_id, session_id))";

// Every round rewrites the rows at least this often, even when nothing changed here.
constexpr auto kRewriteInterval = std::chrono::seconds(10);

int64_t epochMillis(SystemClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

struct PostgresWatchers::State {
  State(realtime::WatcherPresence& presence, realtime::Hub& hub, WatchersOptions options)
      : presence(presence), hub(hub), options(std::move(options)) {}

  realtime::WatcherPresence& presence;
  realtime::Hub& hub;
  const WatchersOptions options;

  std::thread thread;

  // Only the thread touches these.
  std::vector<realtime::WatcherSessionSnapshot> written;
  std::chrono::steady_clock::time_point nextRewrite{};

  mutable Mutex mutex;
  std::condition_variable wake;
  bool stopping GUARDED_BY(mutex) = false;
  // Sessions registered or removed here since the last round.
  bool changed GUARDED_BY(mutex) = false;
  // Users with a live session elsewhere, and those sessions (user, session).
  std::unordered_set<std::string> usersElsewhere GUARDED_BY(mutex);
  std::set<std::pair<std::string, std::string>> sessionsElsewhere GUARDED_BY(mutex);
  // Heartbeats taken here for sessions held elsewhere, to be written (bounded).
  std::set<std::pair<std::string, std::string>> renewals GUARDED_BY(mutex);

  void run();
  Result<void> round(store::db::Connection& connection);
  Result<void> writeOwn(store::db::Connection& connection);
  Result<void> readOthers(store::db::Connection& connection);
  Result<void> writeRenewals(store::db::Connection& connection);
  Result<void> reap(store::db::Connection& connection);
};

void PostgresWatchers::State::run() {
  std::unique_ptr<store::db::Connection> connection;
  auto backoff = kFirstBackoff;
  for (;;) {
    auto wait = options.interval;
    if (!connection) {
      auto opened = store::db::connectPostgres(statementContext(), options.dsn);
      if (opened) {
        connection = std::move(*opened);
        written.clear();  // rewrite at once
      } else {
        logf("watcher fanout connect failed: {}", opened.error().message());
        wait = backoff;
        backoff = nextBackoff(backoff);
      }
    }
    if (connection) {
      if (auto done = round(*connection); !done) {
        logf("watcher fanout round failed: {}", done.error().message());
        connection.reset();
        wait = backoff;
        backoff = nextBackoff(backoff);
      } else {
        backoff = kFirstBackoff;
      }
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    MutexLock lock(mutex);
    while (!stopping && !changed && lock.waitUntil(wake, until) == std::cv_status::no_timeout) {
    }
    if (stopping)
      return;
    changed = false;
  }
}

Result<void> PostgresWatchers::State::round(store::db::Connection& connection) {
  if (auto ok = writeRenewals(connection); !ok)
    return wrapped(ok.error(), "renew sessions elsewhere");
  if (auto ok = writeOwn(connection); !ok)
    return wrapped(ok.error(), "write sessions");
  if (auto ok = readOthers(connection); !ok)
    return wrapped(ok.error(), "read sessions");
  if (auto ok = reap(connection); !ok)
    return wrapped(ok.error(), "remove expired sessions");
  return {};
}

Result<void> PostgresWatchers::State::writeRenewals(store::db::Connection& connection) {
  std::set<std::pair<std::string, std::string>> due;
  {
    MutexLock lock(mutex);
    due.swap(renewals);
  }
  // A renewal gives the session the life a heartbeat gives it where it is held.
  const int64_t ttlMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(options.ttl).count();
  for (const auto& [user, session] : due) {
    auto ok = execOn(connection,
                     "UPDATE watcher_fanout SET expires_at = GREATEST(expires_at, now() + "
                     "make_interval(secs => ?::bigint / 1000.0)) "
                     "WHERE user_id = ? AND session_id = ? AND instance_id <> ?",
                     {ttlMillis, user, session, options.instanceID});
    if (!ok)
      return ok;
  }
  return {};
}

Result<void> PostgresWatchers::State::writeOwn(store::db::Connection& connection) {
  store::db::Executor executor(connection);
  if (auto ok = execOn(connection, "BEGIN"); !ok)
    return ok;
  auto finish = [&](Result<void> ok) {
    if (ok)
      ok = execOn(connection, "COMMIT");
    if (!ok)
      (void)execOn(connection, "ROLLBACK");
    return ok;
  };
  // Locks this instance's rows, so a renewal from elsewhere waits for the rewrite instead of
  // being overwritten by it.
  auto rows = executor.query(statementContext(),
                             "SELECT user_id, session_id, "
                             "(EXTRACT(EPOCH FROM expires_at) * 1000)::bigint "
                             "FROM watcher_fanout WHERE instance_id = ? FOR UPDATE",
                             {options.instanceID});
  if (!rows)
    return finish(fail(rows.error()));
  for (const store::db::Row& row : *rows) {
    std::string user, session;
    int64_t expiresMillis = 0;
    if (auto scanned = row.scan(0, user, session, expiresMillis); !scanned)
      return finish(scanned);
    presence.extendSession(user, session,
                           SystemClock::time_point(std::chrono::milliseconds(expiresMillis)));
  }
  std::vector<realtime::WatcherSessionSnapshot> live = presence.liveSessions();
  const auto now = std::chrono::steady_clock::now();
  if (live == written && now < nextRewrite)
    return finish({});
  auto ok =
      execOn(connection, "DELETE FROM watcher_fanout WHERE instance_id = ?", {options.instanceID});
  for (size_t i = 0; ok && i < live.size(); ++i) {
    const auto& session = live[i];
    ok = execOn(connection,
                "INSERT INTO watcher_fanout "
                "(instance_id, user_id, session_id, conversation_ids, expires_at) "
                "VALUES (?, ?, ?, ?, to_timestamp(?::bigint / 1000.0))",
                {options.instanceID, session.userID, session.sessionID,
                 join(session.conversationIDs, ","), epochMillis(session.expiresAt)});
  }
  ok = finish(std::move(ok));
  if (ok) {
    written = std::move(live);
    nextRewrite = now + kRewriteInterval;
  }
  return ok;
}

Result<void> PostgresWatchers::State::readOthers(store::db::Connection& connection) {
  store::db::Executor executor(connection);
  auto rows = executor.query(statementContext(),
                             "SELECT user_id, session_id FROM watcher_fanout "
                             "WHERE instance_id <> ? AND expires_at > now()",
                             {options.instanceID});
  if (!rows)
    return fail(rows.error());
  std::unordered_set<std::string> users;
  std::set<std::pair<std::string, std::string>> sessions;
  for (const store::db::Row& row : *rows) {
    std::string user, session;
    if (auto scanned = row.scan(0, user, session); !scanned)
      return scanned;
    users.insert(user);
    sessions.emplace(std::move(user), std::move(session));
  }
  MutexLock lock(mutex);
  usersElsewhere.swap(users);
  sessionsElsewhere.swap(sessions);
  return {};
}

Result<void> PostgresWatchers::State::reap(store::db::Connection& connection) {
  store::db::Executor executor(connection);
  // Only one instance removes a given row, so only one announces it.
  auto rows = executor.query(statementContext(),
                             "DELETE FROM watcher_fanout WHERE instance_id <> ? AND "
                             "expires_at < now() - make_interval(secs => ?::bigint) "
                             "RETURNING user_id, conversation_ids",
                             {options.instanceID, static_cast<int64_t>(options.reapGrace.count())});
  if (!rows)
    return fail(rows.error());
  std::set<std::string> announced;
  for (const store::db::Row& row : *rows) {
    std::string user, conversations;
    if (auto scanned = row.scan(0, user, conversations); !scanned)
      return scanned;
    if (presence.isOnline(user))
      continue;
    std::vector<std::string> told;
    for (std::string& conversationID : split(conversations, ",")) {
      if (!conversationID.empty() && announced.insert(user + "\n" + conversationID).second)
        told.push_back(std::move(conversationID));
    }
    realtime::broadcastWatcherPresence(&hub, told, user, false);
  }
  return {};
}

PostgresWatchers::~PostgresWatchers() {
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable())
    state_->thread.join();
}

bool PostgresWatchers::isOnline(std::string_view userID) const {
  MutexLock lock(state_->mutex);
  return state_->usersElsewhere.contains(std::string(userID));
}

void PostgresWatchers::sessionsChanged() {
  {
    MutexLock lock(state_->mutex);
    state_->changed = true;
  }
  state_->wake.notify_all();
}

bool PostgresWatchers::heartbeat(std::string_view userID, std::string_view sessionID) {
  constexpr size_t kMaxRenewals = 100'000;
  std::pair<std::string, std::string> key{std::string(userID), std::string(sessionID)};
  MutexLock lock(state_->mutex);
  if (!state_->sessionsElsewhere.contains(key))
    return false;
  if (state_->renewals.size() < kMaxRenewals)
    state_->renewals.insert(std::move(key));
  return true;
}

Result<std::unique_ptr<PostgresWatchers>> startPostgresWatchers(realtime::WatcherPresence& presence,
                                                                realtime::Hub& hub,
                                                                WatchersOptions options) {
  auto state = std::make_shared<PostgresWatchers::State>(presence, hub, std::move(options));
  auto connection = store::db::connectPostgres(statementContext(), state->options.dsn);
  if (!connection)
    return wrapped(connection.error(), "connect");
  if (auto created = inLockedTransaction(**connection, kWatchersSchema); !created)
    return wrapped(created.error(), "create watcher table");
  std::unique_ptr<PostgresWatchers> watchers(new PostgresWatchers(state));
  presence.setElsewhere(watchers.get());
  state->thread = std::thread([state = state.get()] { state->run(); });
  return watchers;
}

}  // namespace norvel::fanout
