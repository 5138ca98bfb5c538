// What the fan-out's threads share for talking to PostgreSQL: bounded statements, backoff
// between reconnects, and creating their tables once when several instances start together.
#pragma once

#include <chrono>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/store/db/connection.hpp"

namespace norvel::fanout {

// The key of the advisory lock under which the fan-out's tables are created and its events
// written; fixed, shared by every instance.
inline constexpr int64_t kFanoutLockKey = 0x6e6f7276656c01;

inline constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
inline constexpr auto kMaxBackoff = std::chrono::seconds(5);

// A context that gives one statement ten seconds.
Context statementContext();

// Twice the backoff, at most kMaxBackoff.
std::chrono::milliseconds nextBackoff(std::chrono::milliseconds backoff);

// Runs one statement within statementContext.
Result<void> execOn(store::db::Connection& connection, std::string_view sql,
                    store::db::Args args = {});

// Runs the script in one transaction under the fan-out's lock; rolls
// back on any error.
Result<void> inLockedTransaction(store::db::Connection& connection, std::string_view script);

}  // namespace norvel::fanout
