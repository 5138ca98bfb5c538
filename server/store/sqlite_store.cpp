// The SQLite store: one writer connection on a thread of its own, which runs every writing
// operation whole (its reads included) under group commit, beside a pool of reader connections
// that serve reads in place on the caller's thread (they take microseconds). In-process writers
// therefore queue for the writer thread rather than in SQLite's busy handler; the busy timeout
// guards against other processes.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "server/store/db/group_commit.hpp"
#include "server/store/db/pool.hpp"
#include "server/store/db/sqlite.hpp"
#include "server/store/db/sqlite_files.hpp"
#include "server/store/migrations.hpp"
#include "server/store/open.hpp"
#include "server/store/sql_store.hpp"

namespace norvel::store {

namespace {

// Reads run on the I/O threads (one per core) and the few background threads: a reader for each
// of them, so that a read never waits for a connection.
size_t readerCount() {
  return std::max<size_t>(8, std::thread::hardware_concurrency() + 4);
}

enum class Role { kWriter, kReader };

Result<void> configure(const Context& ctx, db::Connection& conn, Role role) {
  if (auto ok = conn.exec(ctx, "PRAGMA busy_timeout = 5000", {}); !ok) {
    return wrapped(ok.error(), "set busy_timeout pragma");
  }
  if (auto ok = conn.exec(ctx, "PRAGMA foreign_keys = ON", {}); !ok) {
    return wrapped(ok.error(), "set foreign_keys pragma");
  }
  if (role == Role::kWriter) {
    // Readers then never block the writer, nor the writer the readers. Every commit reaches the
    // disk before it returns (FULL, not the WAL-mode NORMAL that may lose the newest commits in
    // a power cut): an answered write survives a crash.
    if (auto ok = conn.exec(ctx, "PRAGMA journal_mode = WAL", {}); !ok) {
      return wrapped(ok.error(), "set journal_mode pragma");
    }
    if (auto ok = conn.exec(ctx, "PRAGMA synchronous = FULL", {}); !ok) {
      return wrapped(ok.error(), "set synchronous pragma");
    }
  } else if (auto ok = conn.exec(ctx, "PRAGMA query_only = ON", {}); !ok) {
    return wrapped(ok.error(), "set query_only pragma");
  }
  return {};
}

Result<std::unique_ptr<db::Connection>> openConfigured(const Context& ctx, const std::string& dsn,
                                                       Role role) {
  auto conn = db::openSQLite(dsn);
  if (!conn)
    return wrapped(conn.error(), "open sqlite");
  if (auto ok = configure(ctx, **conn, role); !ok)
    return fail(ok.error());
  return conn;
}

db::Pool::Factory factoryFor(std::string dsn, Role role) {
  return
      [dsn = std::move(dsn), role](const Context& ctx) { return openConfigured(ctx, dsn, role); };
}

// Writes through the group-commit writer; reads in place on a reader connection, or through the
// writer when the database is private to its connection (in memory).
class SQLiteDatabase final : public db::Database {
 public:
  SQLiteDatabase(std::unique_ptr<db::Connection> writer, std::unique_ptr<db::Pool> readers)
      : writer_(std::move(writer), db::GroupCommitOptions{}), readers_(std::move(readers)) {}

  Result<void> write(const Context& ctx, const db::Operation& op) override {
    return writer_.run(ctx, op);
  }

  Result<void> read(const Context& ctx, const db::Operation& op) override {
    if (!readers_)
      return writer_.run(ctx, op);
    auto lease = readers_->acquire(ctx);
    if (!lease)
      return wrapped(lease.error(), "acquire connection");
    return op(*lease);
  }

  DatabaseLoad load() override {
    return {.writer = DatabaseLoad::Writer{.queued = writer_.queued(),
                                           .batchSizes = writer_.batchSizes().snapshot()}};
  }

  void close() override {
    writer_.close();
    if (readers_)
      readers_->close();
  }

 private:
  db::GroupCommitWriter writer_;
  std::unique_ptr<db::Pool> readers_;
};

// The database holds every session token: its files are the owner's alone. A wider file left by
// an earlier version (or by hand) is narrowed, and the log says so in one line. A file this
// process may write but not narrow (another user's) is logged and used as it is: its owner
// chose its mode.
void makeOwnerOnly(const std::string& dsn) {
  auto narrowed = db::protectSQLiteFiles(dsn);
  if (!narrowed) {
    logf("could not make sqlite files owner-only: {}", narrowed.error().message());
    return;
  }
  if (narrowed->empty())
    return;
  std::vector<std::string> files;
  for (const db::NarrowedFile& file : *narrowed)
    files.push_back(fmt::format("{} (was {:04o})", file.path, file.previousMode));
  logf("sqlite files made owner-only (0600): {}", join(files, ", "));
}

}  // namespace

Result<std::unique_ptr<Store>> openSQLiteStore(const Context& ctx, std::string_view dsn) {
  if (auto ok = db::checkContext(ctx); !ok)
    return fail(ok.error());
  const std::string name(dsn);
  makeOwnerOnly(name);
  auto writer = openConfigured(ctx, name, Role::kWriter);
  if (!writer)
    return fail(writer.error());
  if (auto ok = migrate(ctx, **writer, kSQLiteDialect, sqliteMigrations()); !ok)
    return fail(ok.error());

  // A database private to its connection (in memory) is served by the writer alone.
  std::unique_ptr<db::Pool> readers;
  if (!db::isPrivateSQLiteDatabase(name))
    readers = std::make_unique<db::Pool>(factoryFor(name, Role::kReader), readerCount());
  return std::make_unique<SQLStore>(
      std::make_unique<SQLiteDatabase>(std::move(*writer), std::move(readers)), kSQLiteDialect);
}

}  // namespace norvel::store
