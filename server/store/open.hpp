// Opening a store: each constructor connects, configures the connections and migrates the
// schema to the newest version before returning.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/store/db/database.hpp"
#include "server/store/store.hpp"

namespace norvel::store {

// SQLite at `dsn` (a file name or a "file:" URI, used unchanged; the file is created if missing).
Result<std::unique_ptr<Store>> openSQLiteStore(const Context& ctx, std::string_view dsn);

// PostgreSQL at `dsn` (a URL or key=value settings); an empty DSN is refused.
Result<std::unique_ptr<Store>> openPostgresStore(const Context& ctx, std::string_view dsn);

// The database behind the PostgreSQL store alone, with a pool of its own of `connections` (and
// as many threads), for features that keep tables of their own: no migration runs. The first
// connection is opened before this returns (the ping).
Result<std::unique_ptr<db::Database>> openPostgresDatabase(const Context& ctx, std::string_view dsn,
                                                           size_t connections);

}  // namespace norvel::store
