#include "server/store/db/sqlite.hpp"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text.hpp"

namespace norvel::store::db {

namespace {

// Cached statements per connection; the cache is emptied when it grows past this (the IN lists
// of reaction reads make one statement per page size).
constexpr size_t kStatementCacheLimit = 128;
// Virtual machine steps between two looks at the request context during a statement.
constexpr int kProgressSteps = 1000;

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Lets the statement cache be searched by the caller's text without copying it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

int contextProgress(void* ctx) {
  return static_cast<const Context*>(ctx)->done() ? 1 : 0;
}

// Lets SQLite interrupt a long statement once the request context is done, for as long as it
// lives.
class ProgressGuard {
 public:
  ProgressGuard(sqlite3* db, const Context& ctx) : db_(db) {
    sqlite3_progress_handler(db_, kProgressSteps, contextProgress,
                             const_cast<void*>(static_cast<const void*>(&ctx)));
  }
  ~ProgressGuard() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  ProgressGuard(const ProgressGuard&) = delete;
  ProgressGuard& operator=(const ProgressGuard&) = delete;

 private:
  sqlite3* db_;
};

// Resets a cached statement and drops its bindings when a call is done with it.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

class SQLiteConnection final : public Connection {
 public:
  explicit SQLiteConnection(std::unique_ptr<sqlite3, DatabaseCloser> db) : db_(std::move(db)) {}
  ~SQLiteConnection() override {
    statements_.clear();  // statements are finalized before the database closes
  }

  Result<int64_t> exec(const Context& ctx, std::string_view sql,
                       std::span<const Value> args) override {
    auto ok = run(ctx, sql, args, nullptr);
    if (!ok)
      return fail(ok.error());
    return static_cast<int64_t>(sqlite3_changes64(db_.get()));
  }

  Result<Rows> query(const Context& ctx, std::string_view sql,
                     std::span<const Value> args) override {
    Rows rows;
    auto ok = run(ctx, sql, args, &rows);
    if (!ok)
      return fail(ok.error());
    return rows;
  }

  Result<void> execScript(const Context& ctx, std::string_view script) override {
    const std::string text(script);
    ProgressGuard progress(db_.get(), ctx);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
      return {};
    std::string error = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return failure(ctx, rc, std::move(error));
  }

  std::string_view beginStatement() const override {
    // The write lock is taken up front, so a transaction whose read decides its write waits for
    // another process's writer (busy timeout) instead of failing on a stale snapshot.
    return "BEGIN IMMEDIATE";
  }

  bool healthy() const override { return sqlite3_get_autocommit(db_.get()) != 0; }

 private:
  Result<void> run(const Context& ctx, std::string_view sql, std::span<const Value> args,
                   Rows* rows) {
    auto stmt = prepare(sql);
    if (!stmt)
      return fail(stmt.error());
    StatementUse use(*stmt);
    if (auto ok = bind(*stmt, args); !ok)
      return ok;
    ProgressGuard progress(db_.get(), ctx);
    const int columns = sqlite3_column_count(*stmt);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
      if (rows == nullptr)
        continue;
      std::vector<Cell> cells;
      cells.reserve(columns);
      for (int i = 0; i < columns; ++i) {
        if (sqlite3_column_type(*stmt, i) == SQLITE_NULL) {
          cells.emplace_back(std::nullopt);
          continue;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, i));
        cells.emplace_back(std::string(text, sqlite3_column_bytes(*stmt, i)));
      }
      rows->emplace_back(std::move(cells));
    }
    if (rc != SQLITE_DONE)
      return failure(ctx, sqlite3_extended_errcode(db_.get()), sqlite3_errmsg(db_.get()));
    return {};
  }

  Result<sqlite3_stmt*> prepare(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end())
      return found->second.get();
    std::string key(sql);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_.get(), key.c_str(), static_cast<int>(key.size()), &raw, &tail);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK)
      return fail(sqlite3_errmsg(db_.get()));
    if (stmt == nullptr)
      return fail("empty statement");
    if (!trimSpace(std::string_view(tail, key.c_str() + key.size() - tail)).empty()) {
      return fail("more than one statement in a query");
    }
    if (statements_.size() >= kStatementCacheLimit)
      statements_.clear();
    return statements_.emplace(std::move(key), std::move(stmt)).first->second.get();
  }

  Result<void> bind(sqlite3_stmt* stmt, std::span<const Value> args) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(args.size())) {
      return fail("expected " + std::to_string(expected) + " arguments, got " +
                  std::to_string(args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      int rc = SQLITE_OK;
      if (const auto* text = std::get_if<std::string>(&args[i])) {
        // Refused as PostgreSQL's driver refuses it, so the data stays movable between the two.
        if (text->find('\0') != std::string::npos)
          return fail(kTextWithNUL);
        // The arguments outlive the statement's use (StatementUse clears the bindings).
        rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
      } else if (const auto* number = std::get_if<int64_t>(&args[i])) {
        rc = sqlite3_bind_int64(stmt, index, *number);
      } else if (const auto* bytes = std::get_if<Bytes>(&args[i])) {
        rc =
            sqlite3_bind_blob64(stmt, index, bytes->data.data(), bytes->data.size(), SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_null(stmt, index);
      }
      if (rc != SQLITE_OK)
        return fail(sqlite3_errmsg(db_.get()));
    }
    return {};
  }

  // `rc` may be an extended result code.
  static Failure failure(const Context& ctx, int rc, std::string message) {
    if ((rc & 0xff) == SQLITE_INTERRUPT) {
      if (auto done = checkContext(ctx); !done)
        return fail(done.error());
    }
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
      return fail(Error(std::move(message), kUniqueViolation.detail()));
    return fail(std::move(message));
  }

  std::unique_ptr<sqlite3, DatabaseCloser> db_;
  std::unordered_map<std::string, StatementPtr, TextHash, std::equal_to<>> statements_;
};

}  // namespace

Result<std::unique_ptr<Connection>> openSQLite(std::string_view dsn) {
  // SQLite counts its allocations under one process-wide mutex that every allocation takes; no
  // one here reads the counts, and readers on several threads contended for it. The setting
  // only takes before SQLite's first use in the process, which is the first open.
  [[maybe_unused]] static const int kNoMemoryStatistics =
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const std::string name(dsn);
  sqlite3* raw = nullptr;
  // A connection is used by one thread at a time (a pool's lease, the writer's thread), so it
  // needs no mutex of its own.
  const int rc = sqlite3_open_v2(
      name.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
  if (rc != SQLITE_OK) {
    return fail(db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  return std::make_unique<SQLiteConnection>(std::move(db));
}

bool isPrivateSQLiteDatabase(std::string_view dsn) {
  if (dsn.empty() || dsn == ":memory:")
    return true;
  if (!dsn.starts_with("file:"))
    return false;
  const std::string_view rest = dsn.substr(5);
  return rest.starts_with(":memory:") || rest.find("mode=memory") != std::string_view::npos;
}

}  // namespace norvel::store::db
