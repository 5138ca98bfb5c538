// The PostgreSQL driver: connections over libpq. Statements are written with "?" placeholders
// like every other statement of the store and renumbered for PostgreSQL before they are sent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/store/db/connection.hpp"

namespace norvel::store::db {

// Checks that libpq understands the connection string (a URL or key=value settings) without
// connecting. The error says what is wrong without repeating any of the string.
Result<void> parsePostgresDSN(std::string_view dsn);

// Connects to the server named by `dsn`, within the context's deadline and never longer than ten
// seconds. Errors show of the DSN its host, port and database name only. The connection sends
// and waits without blocking: a statement's wait ends with its context, and a server that does
// not answer a cancel soon after costs the connection (it reports itself unhealthy), never the
// caller's time.
Result<std::unique_ptr<Connection>> connectPostgres(const Context& ctx, std::string_view dsn);

// A connection that also receives the notifications of the channels it LISTENs on. Used by one
// thread at a time.
class NotificationConnection : public Connection {
 public:
  // Waits up to `wait` for a notification and consumes every one that arrived: true when any
  // did, false when none came in time. An error when the connection broke (the server ended it,
  // the network failed); the connection is then of no further use.
  virtual Result<bool> awaitNotification(std::chrono::milliseconds wait) = 0;
};

// connectPostgres for a connection that listens.
Result<std::unique_ptr<NotificationConnection>> connectPostgresForNotifications(
    const Context& ctx, std::string_view dsn);

// Replaces each "?" with "$1", "$2", ... in order. Knows nothing of quotes or comments, so no
// statement of the store holds a "?" anywhere but in a placeholder.
std::string rebindPostgresPlaceholders(std::string_view sql);

}  // namespace norvel::store::db
