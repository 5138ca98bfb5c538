// A consistent copy of a live SQLite database, taken while the server keeps writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"

namespace norvel::store {

// Copies the database `dsn` names into the new file `target`, owner-only (0600). The copy is one
// snapshot: it holds every transaction committed before it began and none that commits later;
// writers go on meanwhile (WAL). It is written under a temporary name beside `target`, flushed
// to disk and then given its name, so a file of that name is always a whole copy. Refuses an
// existing `target` (a SystemError with EEXIST). Returns the copy's size in bytes.
Result<uint64_t> backupSQLite(const Context& ctx, std::string_view dsn, const std::string& target);

}  // namespace norvel::store
