// The SQLite driver: connections over the SQLite C API.
#pragma once

#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "server/store/db/connection.hpp"

namespace norvel::store::db {

// Opens a connection to the database named by `dsn` (a file name or a "file:" URI), creating the
// file when missing. Nothing is configured yet.
Result<std::unique_ptr<Connection>> openSQLite(std::string_view dsn);

// True when `dsn` names a database private to each connection (":memory:", the empty name, or a
// URI with mode=memory), which therefore cannot be shared by a pool of connections.
bool isPrivateSQLiteDatabase(std::string_view dsn);

}  // namespace norvel::store::db
