// The PostgreSQL store: the same statements over a small pool of libpq connections. Every
// operation runs on a thread of the store's own, one per connection, never on the caller's: a
// server that answers slowly (or not at all) holds those threads and the requests that wait for
// them, never the I/O threads. Each operation's statements are bounded on the server too: the
// statement timeout is set from the request's deadline.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "common/work_pool.hpp"
#include "server/store/db/database.hpp"
#include "server/store/db/pool.hpp"
#include "server/store/db/postgres.hpp"
#include "server/store/migrations.hpp"
#include "server/store/open.hpp"
#include "server/store/sql_store.hpp"

namespace norvel::store {

namespace {

constexpr size_t kPostgresConnections = 8;
// Operations waiting for a thread beyond this are refused at once.
constexpr size_t kMaxQueuedOperations = 4096;
// Ending a failed operation's transaction is quick on a server that answers at all.
constexpr auto kRollbackTimeout = std::chrono::seconds(5);

// "SET statement_timeout" for the time the context has left (0, no limit, without a deadline).
std::string statementTimeoutFor(const Context& ctx) {
  int64_t millis = 0;
  if (const auto deadline = ctx.deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    millis = std::max<int64_t>(left.count(), 1);
  }
  return fmt::format("SET statement_timeout = {}", millis);
}

class PostgresDatabase final : public db::Database {
 public:
  PostgresDatabase(std::unique_ptr<db::Pool> pool, size_t connections)
      : pool_(std::move(pool)),
        workers_(WorkPoolOptions{.name = "postgres",
                                 .threads = static_cast<unsigned>(connections),
                                 .maxQueued = kMaxQueuedOperations}) {}

  Result<void> write(const Context& ctx, const db::Operation& op) override {
    return onWorker(ctx, op, true);
  }
  Result<void> read(const Context& ctx, const db::Operation& op) override {
    return onWorker(ctx, op, false);
  }
  void close() override { pool_->close(); }
  DatabaseLoad load() override { return {.connections = workers_.load()}; }

 private:
  Result<void> onWorker(const Context& ctx, const db::Operation& op, bool writes) {
    std::optional<Result<void>> outcome;
    auto ran = workers_.run(ctx, [&] { outcome = runOperation(ctx, op, writes); });
    if (!ran)
      return ran;
    return outcome ? std::move(*outcome) : fail("postgres operation did not run");
  }

  Result<void> runOperation(const Context& ctx, const db::Operation& op, bool writes) {
    auto lease = pool_->acquire(ctx);
    if (!lease)
      return wrapped(lease.error(), "acquire connection");
    const std::string timeout = statementTimeoutFor(ctx);
    if (!writes) {
      if (auto ok = lease->execScript(ctx, timeout); !ok)
        return wrapped(ok.error(), "set statement timeout");
      return op(*lease);
    }
    // One transaction per operation, begun in the same round trip as the timeout.
    if (auto ok = lease->execScript(ctx, timeout + "; BEGIN"); !ok)
      return wrapped(ok.error(), "begin transaction");
    auto outcome = op(*lease);
    if (outcome) {
      if (auto ok = lease->exec(ctx, "COMMIT"); !ok) {
        outcome = wrapped(ok.error(), "commit transaction");
      } else {
        return outcome;
      }
    }
    // A rollback that fails leaves the transaction open: the pool then discards the connection.
    const Context bounded = Context().withDeadline(Context::Clock::now() + kRollbackTimeout);
    (void)lease->exec(bounded, "ROLLBACK");
    return outcome;
  }

  std::unique_ptr<db::Pool> pool_;
  WorkPool workers_;  // last: its threads stop before the pool goes
};

// Checks the settings, connects the first connection (which is the ping: the server answers, or
// opening fails), lets `prepare` use it (migrations), and pools it with up to `connections`.
Result<std::unique_ptr<PostgresDatabase>> openPool(
    const Context& ctx, std::string_view dsn, size_t connections,
    const std::function<Result<void>(db::Connection&)>& prepare) {
  if (trimSpace(dsn).empty())
    return fail("postgres dsn is required");
  if (auto ok = db::checkContext(ctx); !ok)
    return fail(ok.error());
  const std::string settings(dsn);
  if (auto ok = db::parsePostgresDSN(settings); !ok)
    return wrapped(ok.error(), "open postgres");
  auto first = db::connectPostgres(ctx, settings);
  if (!first)
    return wrapped(first.error(), "ping postgres");
  if (auto ok = prepare(**first); !ok)
    return fail(ok.error());
  connections = std::max<size_t>(connections, 1);
  auto pool = std::make_unique<db::Pool>(
      [settings](const Context& connectCtx) { return db::connectPostgres(connectCtx, settings); },
      connections);
  pool->adopt(std::move(*first));
  return std::make_unique<PostgresDatabase>(std::move(pool), connections);
}

}  // namespace

Result<std::unique_ptr<db::Database>> openPostgresDatabase(const Context& ctx, std::string_view dsn,
                                                           size_t connections) {
  auto database = openPool(ctx, dsn, connections, [](db::Connection&) { return Result<void>(); });
  if (!database)
    return fail(database.error());
  return std::unique_ptr<db::Database>(std::move(*database));
}

Result<std::unique_ptr<Store>> openPostgresStore(const Context& ctx, std::string_view dsn) {
  auto database = openPool(ctx, dsn, kPostgresConnections, [&](db::Connection& first) {
    return migrate(ctx, first, kPostgresDialect, postgresMigrations());
  });
  if (!database)
    return fail(database.error());
  return std::make_unique<SQLStore>(std::move(*database), kPostgresDialect);
}

}  // namespace norvel::store
