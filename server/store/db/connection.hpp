// One open database connection, as each driver provides it, and the executor through which the
// store runs statements on a connection it holds (directly or inside a transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/store/db/value.hpp"

namespace norvel::store::db {

// The request was cancelled, or its deadline passed, before the database work was done.
using norvel::checkContext;
using norvel::kContextCanceled;
using norvel::kDeadlineExceeded;
// A statement broke a unique index or primary key: another row already holds the value. The
// error keeps the database's own message and carries this identity (`is(kUniqueViolation)`).
inline const Error kUniqueViolation = Error::sentinel("unique constraint violated");
// A text argument held a NUL character. PostgreSQL's text cannot keep one and its client
// library would cut the text short at it, so both drivers refuse the statement instead.
inline const Error kTextWithNUL = Error::sentinel("text argument holds a NUL character");

// A driver connection. Used by one thread at a time; statements take "?" placeholders.
class Connection {
 public:
  virtual ~Connection() = default;

  // Runs one statement and returns the number of rows it changed.
  virtual Result<int64_t> exec(const Context& ctx, std::string_view sql,
                               std::span<const Value> args) = 0;
  // Runs one statement and returns all its rows.
  virtual Result<Rows> query(const Context& ctx, std::string_view sql,
                             std::span<const Value> args) = 0;
  // Runs a script of one or more statements separated by ";", without arguments.
  virtual Result<void> execScript(const Context& ctx, std::string_view script) = 0;

  // The statement that opens a transaction meant to write.
  virtual std::string_view beginStatement() const = 0;

  // False once the connection can no longer be used (the server went away, a rollback failed);
  // the pool then discards it instead of handing it out again.
  virtual bool healthy() const = 0;
};

// Runs statements on a connection the caller holds (a lease, or the connection an operation is
// handed). Work never starts on a context that is already done.
class Executor {
 public:
  explicit Executor(Connection& connection) : connection_(&connection) {}

  Result<int64_t> exec(const Context& ctx, std::string_view sql, Args args = {});
  Result<Rows> query(const Context& ctx, std::string_view sql, Args args = {});
  // The first row, or nullopt when the statement returned none.
  Result<std::optional<Row>> queryRow(const Context& ctx, std::string_view sql, Args args = {});
  Result<void> execScript(const Context& ctx, std::string_view script);

 protected:
  explicit Executor(Connection* connection) : connection_(connection) {}

  Connection* connection_ = nullptr;
};

}  // namespace norvel::store::db
