// How the store reaches its database: each store operation is handed over whole, as a function of
// the connection it runs on, and the database decides where it runs. SQLite runs writes on its one
// writer thread, grouped into shared commits, and reads in place; PostgreSQL runs everything on
// threads of its own. A request's fiber waits for a handed-over operation suspended
// (common/suspension.hpp); any other caller blocks.
#pragma once

#include <functional>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/load.hpp"

namespace norvel::store::db {

// The work of one store operation on the connection it is given. It may run more than once
// (nothing of an earlier run is kept), so it keeps no state of its own between runs.
using Operation = std::function<Result<void>(Executor&)>;

// Thread-safe.
class Database {
 public:
  virtual ~Database() = default;

  // Runs `op` as one unit that may write: when it succeeds its changes are committed (durably)
  // before this returns; when it fails none of them are kept, and the error is its own.
  // Other errors: the context's, "database is closed", a full queue, a failed commit.
  virtual Result<void> write(const Context& ctx, const Operation& op) = 0;

  // Runs `op`, which only reads.
  virtual Result<void> read(const Context& ctx, const Operation& op) = 0;

  // Refuses further work ("database is closed"); work already running finishes.
  virtual void close() = 0;

  // What waits in the database's queues; nothing for a database without any.
  virtual DatabaseLoad load() { return {}; }
};

}  // namespace norvel::store::db
