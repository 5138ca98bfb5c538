#include "server/store/db/pool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace norvel::store::db {

namespace {

// A waiter looks at its context this often, so a cancelled request stops waiting promptly.
constexpr auto kCancelPollInterval = std::chrono::milliseconds(50);
// A rollback is quick on a server that answers at all.
constexpr auto kRollbackTimeout = std::chrono::seconds(5);

}  // namespace

Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection)
    : Executor(connection.get()), pool_(pool), owned_(std::move(connection)) {}

Lease::Lease(Lease&& other) noexcept
    : Executor(other.connection_), pool_(other.pool_), owned_(std::move(other.owned_)) {
  other.connection_ = nullptr;
  other.pool_ = nullptr;
}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    giveBack();
    connection_ = std::exchange(other.connection_, nullptr);
    pool_ = std::exchange(other.pool_, nullptr);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

Lease::~Lease() {
  giveBack();
}

void Lease::giveBack() {
  if (pool_ != nullptr && owned_)
    pool_->giveBack(std::move(owned_));
  connection_ = nullptr;
  pool_ = nullptr;
}

Pool::Pool(Factory factory, size_t capacity)
    : factory_(std::move(factory)), capacity_(std::max<size_t>(capacity, 1)) {}

Pool::~Pool() {
  close();
}

void Pool::adopt(std::unique_ptr<Connection> connection) {
  MutexLock lock(mutex_);
  ++open_;
  idle_.push_back(std::move(connection));
  available_.notify_one();
}

Result<Lease> Pool::acquire(const Context& ctx) {
  MutexLock lock(mutex_);
  for (;;) {
    if (closed_)
      return fail("database is closed");
    if (auto ok = checkContext(ctx); !ok)
      return fail(ok.error());
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
    if (open_ < capacity_) {
      ++open_;
      lock.unlock();
      auto connection = factory_(ctx);
      if (!connection) {
        lock.lock();
        --open_;
        available_.notify_one();
        return fail(connection.error());
      }
      return Lease(this, std::move(*connection));
    }
    auto until = Context::Clock::now() + kCancelPollInterval;
    if (const auto deadline = ctx.deadline(); deadline && *deadline < until)
      until = *deadline;
    lock.waitUntil(available_, until);
  }
}

void Pool::giveBack(std::unique_ptr<Connection> connection) {
  MutexLock lock(mutex_);
  if (closed_ || !connection->healthy()) {
    --open_;
    available_.notify_one();
    lock.unlock();
    connection.reset();
    return;
  }
  idle_.push_back(std::move(connection));
  available_.notify_one();
}

void Pool::close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    idle.swap(idle_);
    available_.notify_all();
  }
}

Result<Transaction> Transaction::begin(const Context& ctx, Connection& connection) {
  Transaction tx(&connection);
  tx.active_ = false;
  if (auto ok = tx.exec(ctx, connection.beginStatement()); !ok)
    return fail(ok.error());
  tx.active_ = true;
  return tx;
}

Transaction::Transaction(Transaction&& other) noexcept
    : Executor(other.connection_), active_(std::exchange(other.active_, false)) {
  other.connection_ = nullptr;
}

Transaction::~Transaction() {
  // A failed rollback leaves the transaction open; the connection then reports itself unhealthy
  // and its pool discards it.
  if (active_ && connection_ != nullptr) {
    const Context bounded = Context().withDeadline(Context::Clock::now() + kRollbackTimeout);
    (void)connection_->exec(bounded, "ROLLBACK", {});
  }
}

Result<void> Transaction::commit(const Context& ctx) {
  if (auto ok = exec(ctx, "COMMIT"); !ok)
    return fail(ok.error());
  active_ = false;
  return {};
}

}  // namespace norvel::store::db
