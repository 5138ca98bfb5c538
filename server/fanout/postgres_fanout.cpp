/*
 * Carries events from publishers through a PostgreSQL table to the hub, using two background
 * threads. Publishing puts an event in a memory queue; the writer thread inserts the queue in
 * batches and notifies, and the listener thread reads new rows and delivers them. The publisher
 * never delivers to the hub directly, so local events take the same route as remote ones. Queue,
 * counters and waiters share one mutex, while the read position belongs to the listener alone.
 * Start-up must fix that position before the threads run, and the destructor joins both threads
 * before the state goes.
 */
#include "server/fanout/postgres_fanout.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "common/context.hpp"
#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/suspension.hpp"
#include "server/fanout/statements.hpp"
#include "server/store/db/postgres.hpp"

namespace norvel::fanout {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the rows in one transaction, and with it how long the advisory lock is held.
constexpr size_t kWriteBatch = 256;
constexpr size_t kReadBatch = 500;
constexpr auto kPruneInterval = std::chrono::seconds(30);

constexpr std::string_view kFanoutSchema = R"(
CREATE TABLE IF NOT EXISTS event_fanout (
  id BIGSERIAL PRIMARY KEY,
  published_at TIMESTAMPTZ NOT NULL DEFAULT now(),
  instance_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS event_fanout_published_at ON event_fanout (published_at))";

struct Pending {
  std::string conversationID;
  realtime::Event event;
};

}  // namespace

// The threads use this through a plain pointer, so it must outlive them; the destructor of
// PostgresFanout joins them first.
struct PostgresFanout::State {
  State(realtime::Hub& hub, FanoutOptions options) : hub(hub), options(std::move(options)) {}

  realtime::Hub& hub;
  const FanoutOptions options;

  // Atomic because the writer adds to it while other threads may read it without the mutex.
  std::atomic<size_t> published{0};
  // The newest ID handed to the hub; only the listener thread changes it.
  int64_t lastSeen = 0;

  std::thread writer;
  std::thread listener;

  Mutex mutex;
  // Shared by the idle writer and by either thread in its backoff sleep, hence notify_all:
  // notify_one could wake the wrong one.
  std::condition_variable wake;
  std::deque<Pending> queue GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  bool droppingLogged GUARDED_BY(mutex) = false;
  // Events queued, and events written or given up for now, since start: a waiter for `queued`
  // is released once `settled` reaches it (or the writer fails).
  uint64_t queued GUARDED_BY(mutex) = 0;
  uint64_t settled GUARDED_BY(mutex) = 0;
  // Each entry holds the value `settled` must reach and the callback to run then.
  std::vector<std::pair<uint64_t, std::function<void()>>> waiters GUARDED_BY(mutex);

  // Counts `count` more events as settled and releases the waiters that were waiting for them,
  // or every waiter when `all`.
  void settle(uint64_t count, bool all) EXCLUDES(mutex) {
    // Callbacks are collected under the lock and run after it, so one that publishes again can
    // take the mutex.
    std::vector<std::function<void()>> done;
    {
      MutexLock lock(mutex);
      settled += count;
      const uint64_t through = settled;
      // With `settled` going from 8 to 11, a waiter for 10 is released and a waiter for 12 stays.
      std::erase_if(waiters, [&](auto& waiter) {
        if (!all && waiter.first > through)
          return false;
        done.push_back(std::move(waiter.second));
        return true;
      });
    }
    for (auto& release : done)
      release();
  }

  // Sleeps up to `wait` or until stopping; true when stopping.
  bool sleepUnlessStopping(std::chrono::milliseconds wait) EXCLUDES(mutex) {
    // A fixed deadline, so wake-ups caused by publishing do not lengthen the sleep.
    const auto until = Clock::now() + wait;
    MutexLock lock(mutex);
    while (!stopping && lock.waitUntil(wake, until) == std::cv_status::no_timeout) {
    }
    return stopping;
  }

  void runWriter();
  Result<void> write(store::db::Connection& connection, const std::vector<Pending>& batch);
  void prune(store::db::Connection& connection);

  void runListener();
  Result<void> readNew(store::db::Connection& connection);
};

void PostgresFanout::State::runWriter() {
  std::unique_ptr<store::db::Connection> connection;
  std::vector<Pending> batch;
  auto backoff = kFirstBackoff;
  auto nextPrune = Clock::now() + kPruneInterval;
  for (;;) {
    // A batch that failed is still here and is tried again before newer events are taken, which
    // keeps the order.
    if (batch.empty()) {
      MutexLock lock(mutex);
      // Waiting no longer than `nextPrune` lets an idle writer prune too; it then goes on with an
      // empty batch.
      while (!stopping && queue.empty() &&
             lock.waitUntil(wake, nextPrune) == std::cv_status::no_timeout) {
      }
      // A stop alone does not end the loop here: queued events are written first. If the database
      // fails meanwhile, the backoff sleep ends the thread instead.
      if (stopping && queue.empty()) {
        // settle() takes the same mutex, so it must be released first.
        lock.unlock();
        settle(0, true);
        return;
      }
      while (!queue.empty() && batch.size() < kWriteBatch) {
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
    }
    if (!connection) {
      auto opened = store::db::connectPostgres(statementContext(), options.dsn);
      if (!opened) {
        logf("event fanout connect failed: {}", opened.error().message());
        // The count stays as it is because the events are still unwritten, but waiters are let go
        // so requests do not hang through an outage.
        settle(0, true);
        if (sleepUnlessStopping(backoff))
          return;
        backoff = nextBackoff(backoff);
        continue;
      }
      connection = std::move(*opened);
    }
    if (!batch.empty()) {
      if (auto written = write(*connection, batch); !written) {
        logf("event fanout write failed events={}: {}", batch.size(), written.error().message());
        connection.reset();  // a new connection, whatever went wrong with this one
        settle(0, true);
        if (sleepUnlessStopping(backoff))
          return;
        backoff = nextBackoff(backoff);
        continue;
      }
      // Counted before settling, so a released waiter already finds its events in
      // publishedCount().
      published += batch.size();
      settle(batch.size(), false);
      batch.clear();
    }
    backoff = kFirstBackoff;
    if (Clock::now() >= nextPrune) {
      prune(*connection);
      nextPrune = Clock::now() + kPruneInterval;
    }
  }
}

// Writes the whole batch in one transaction or none of it. The first failure makes `ok` false,
// which skips the remaining statements and leads to the rollback.
Result<void> PostgresFanout::State::write(store::db::Connection& connection,
                                          const std::vector<Pending>& batch) {
  if (auto ok = execOn(connection, "BEGIN"); !ok)
    return ok;
  // Under the lock, IDs commit in the order they were drawn: a reader that has seen ID n
  // never later finds a new row below n.
  auto ok = execOn(connection, "SELECT pg_advisory_xact_lock(?)", {kFanoutLockKey});
  for (size_t i = 0; ok && i < batch.size(); ++i) {
    const Pending& pending = batch[i];
    ok = execOn(
        connection,
        "INSERT INTO event_fanout (instance_id, conversation_id, event_type, data) "
        "VALUES (?, ?, ?, ?)",
        {options.instanceID, pending.conversationID, pending.event.type, pending.event.data});
  }
  // Delivered to listeners only when the transaction commits.
  if (ok)
    ok = execOn(connection, "SELECT pg_notify(?, '')", {std::string(kEventChannel)});
  if (ok)
    ok = execOn(connection, "COMMIT");
  // The rollback's own result is ignored, so the caller gets the error that caused it.
  if (!ok)
    (void)execOn(connection, "ROLLBACK");
  return ok;
}

void PostgresFanout::State::prune(store::db::Connection& connection) {
  // Rounded up and at least 1: 1500 ms becomes 2 seconds, and 0 becomes 1, as a zero window could
  // delete rows before listeners read them.
  const int64_t seconds =
      std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(options.retention).count());
  // Row times and the cutoff both come from the database clock, so differing instance clocks do
  // not matter. A failure is only logged, and the next round deletes what was left.
  if (auto pruned = execOn(connection,
                           "DELETE FROM event_fanout WHERE published_at < now() - "
                           "make_interval(secs => ?::bigint)",
                           {seconds});
      !pruned) {
    logf("event fanout prune failed: {}", pruned.error().message());
  }
}

void PostgresFanout::State::runListener() {
  // The listening connection only listens (its last statement stays LISTEN); rows are read on a
  // second one. Either failing opens both again, and the reader catches up from the table.
  std::unique_ptr<store::db::NotificationConnection> listening;
  std::unique_ptr<store::db::Connection> reader;
  auto backoff = kFirstBackoff;
  for (;;) {
    {
      MutexLock lock(mutex);
      if (stopping)
        return;
    }
    if (!listening || !reader) {
      listening.reset();
      reader.reset();
      // LISTEN is in force before the first read, so a commit landing between the two is still
      // announced. The other order would leave it waiting for the poll.
      auto opened = store::db::connectPostgresForNotifications(statementContext(), options.dsn);
      auto openedReader = store::db::connectPostgres(statementContext(), options.dsn);
      Result<void> ready;
      if (!opened)
        ready = fail(opened.error());
      else if (!openedReader)
        ready = fail(openedReader.error());
      else
        ready = execOn(**opened, "LISTEN " + std::string(kEventChannel));
      if (!ready) {
        logf("event fanout listen failed: {}", ready.error().message());
        if (sleepUnlessStopping(backoff))
          return;
        backoff = nextBackoff(backoff);
        continue;
      }
      listening = std::move(*opened);
      reader = std::move(*openedReader);
      backoff = kFirstBackoff;
    }
    // Whatever was committed while nobody listened, then whatever the notification announced.
    auto read = readNew(*reader);
    Result<bool> notified = false;
    if (read)
      notified = listening->awaitNotification(options.pollInterval);
    // `!notified` tests for an error, not the bool inside; whatever that holds, the loop goes
    // round and reads the table again.
    if (!read || !notified) {
      logf("event fanout listener lost: {}", (!read ? read.error() : notified.error()).message());
      // Clearing one connection is enough for both to be reopened above. `lastSeen` is kept, so
      // reading resumes where it ended.
      listening.reset();
    }
  }
}

// Reads page by page until a page is short: 1200 new rows come as 500, 500 and 200. After exactly
// 500, one more query finds nothing and ends the loop.
Result<void> PostgresFanout::State::readNew(store::db::Connection& connection) {
  store::db::Executor executor(connection);
  for (;;) {
    auto rows = executor.query(statementContext(),
                               "SELECT id, conversation_id, event_type, data FROM event_fanout "
                               "WHERE id > ? ORDER BY id LIMIT ?",
                               {lastSeen, static_cast<int64_t>(kReadBatch)});
    if (!rows)
      return fail(rows.error());
    for (const store::db::Row& row : *rows) {
      int64_t id = 0;
      std::string conversationID;
      realtime::Event event;
      if (auto scanned = row.scan(0, id, conversationID, event.type, event.data); !scanned)
        return fail(scanned.error());
      event.id = static_cast<uint64_t>(id);
      hub.deliver(conversationID, std::move(event));
      // Advanced row by row, so if a later row fails to scan, those already delivered are not read
      // again.
      lastSeen = id;
    }
    if (rows->size() < kReadBatch)
      return {};
  }
}

// The flag is set under the mutex so that a thread about to sleep cannot miss it. The wake-up does
// not reach a listener inside awaitNotification, which sees the flag once that call returns.
PostgresFanout::~PostgresFanout() {
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->writer.joinable())
    state_->writer.join();
  if (state_->listener.joinable())
    state_->listener.join();
}

bool PostgresFanout::publish(std::string conversationID, realtime::Event event) {
  {
    MutexLock lock(state_->mutex);
    if (state_->queue.size() >= state_->options.queueCapacity) {
      // Logs the first drop of a run only; the next accepted event clears the flag.
      if (!state_->droppingLogged) {
        state_->droppingLogged = true;
        logf("event fanout queue full: dropping events conversation={} event={}", conversationID,
             event.type);
      }
      return false;
    }
    state_->droppingLogged = false;
    state_->queue.push_back({std::move(conversationID), std::move(event)});
    // Dropped events are not counted, so nobody waits for one that will never be written.
    ++state_->queued;
  }
  state_->wake.notify_all();
  return true;
}

void PostgresFanout::awaitPublished(const Context& ctx) {
  State& state = *state_;
  uint64_t target = 0;
  {
    MutexLock lock(state.mutex);
    if (state.settled >= state.queued)
      return;
    // Covers the events of all publishers so far, but none queued later: with 40 queued and 37
    // settled, the wait ends at 40.
    target = state.queued;
  }
  awaitHandOver(ctx, [&state, target](std::function<void()> done) {
    {
      MutexLock lock(state.mutex);
      // Checked again because the writer may have settled the target since the first look; a
      // callback added after that could miss its release.
      if (state.settled < target && !state.stopping) {
        state.waiters.emplace_back(target, std::move(done));
        return;
      }
    }
    done();
  });
}

size_t PostgresFanout::publishedCount() const {
  return state_->published.load();
}

Result<std::unique_ptr<PostgresFanout>> startPostgresFanout(realtime::Hub& hub,
                                                            FanoutOptions options) {
  auto state = std::make_shared<PostgresFanout::State>(hub, std::move(options));
  auto connection = store::db::connectPostgres(statementContext(), state->options.dsn);
  if (!connection)
    return wrapped(connection.error(), "connect");
  if (auto created = inLockedTransaction(**connection, kFanoutSchema); !created)
    return wrapped(created.error(), "create event table");
  store::db::Executor executor(**connection);
  // An empty table gives 0, so the listener starts with the first row. Rows already present are
  // not delivered by this instance.
  auto newest =
      executor.queryRow(statementContext(), "SELECT COALESCE(MAX(id), 0) FROM event_fanout");
  if (!newest)
    return wrapped(newest.error(), "read newest event");
  if (!*newest || !(*newest)->scan(0, state->lastSeen))
    return fail("read newest event: no row");
  // Comes before the listener starts, so the log's starting point is set ahead of the first
  // delivery.
  hub.startLogAfter(static_cast<uint64_t>(state->lastSeen));

  // Created before the threads, so if starting the second one throws, the destructor stops and
  // joins the first.
  std::unique_ptr<PostgresFanout> fanout(new PostgresFanout(state));
  state->writer = std::thread([state = state.get()] { state->runWriter(); });
  state->listener = std::thread([state = state.get()] { state->runListener(); });
  hub.setFanout(fanout.get());
  return fanout;
}

}  // namespace norvel::fanout
