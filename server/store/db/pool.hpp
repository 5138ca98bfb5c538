// A bounded pool of connections to one database, and the lease through which a caller holds one
// connection for the length of an operation.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/mutex.hpp"
#include "server/store/db/connection.hpp"

namespace norvel::store::db {

class Pool;
class Transaction;

// One connection taken from a pool; gives it back when destroyed.
class Lease : public Executor {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Connection> connection);
  void giveBack();

  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> owned_;
};

// Safe for concurrent use: any thread may acquire, and a lease may be given back from any thread.
class Pool {
 public:
  // Opens one connection; the context bounds how long that may take.
  using Factory = std::function<Result<std::unique_ptr<Connection>>(const Context&)>;

  // Opens connections with `factory` as needed, never more than `capacity` at once.
  Pool(Factory factory, size_t capacity);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Adds a connection the caller opened (the one the store configured and migrated with).
  void adopt(std::unique_ptr<Connection> connection) EXCLUDES(mutex_);

  // An idle connection, else a new one from the factory while fewer than `capacity` are open,
  // else waits for one to come back while the context allows (looked at every few milliseconds).
  // The factory runs without the mutex held. Errors: the context's, "database is closed" after
  // close(), or the factory's.
  Result<Lease> acquire(const Context& ctx) EXCLUDES(mutex_);

  // Closes the idle connections and refuses every later acquire; connections still leased close
  // when given back.
  void close() EXCLUDES(mutex_);

 private:
  friend class Lease;
  void giveBack(std::unique_ptr<Connection> connection) EXCLUDES(mutex_);

  Factory factory_;  // set at construction, then only called
  const size_t capacity_;

  Mutex mutex_;
  std::condition_variable available_;  // signalled when a connection or slot frees up
  // Open, healthy, not leased.
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mutex_);
  // Leased + idle + being opened by the factory; never above capacity_.
  size_t open_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// A transaction on a connection the caller holds. Rolls back when destroyed without a successful
// commit.
class Transaction : public Executor {
 public:
  static Result<Transaction> begin(const Context& ctx, Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit(const Context& ctx);

 private:
  explicit Transaction(Connection* connection) : Executor(connection) {}
  bool active_ = true;
};

}  // namespace norvel::store::db
