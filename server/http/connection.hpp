// What the listener (server.cpp) and each connection (connection.cpp) share: the I/O threads
// that own the connections, the registry that counts them against the cap, and the server's
// options. Internal to server/http.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "server/http/fiber.hpp"
#include "server/http/server.hpp"

namespace norvel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Handlers run SQLite reads and JSON coding on their fibers; a page below guards each stack.
inline constexpr size_t kFiberStackBytes = 256 * 1024;
inline constexpr size_t kKeptFiberStacks = 64;

class Connection;

// One I/O thread: its event loop, the connections it owns and the stacks of their fibers.
struct Worker {
  FiberStacks stacks{kFiberStackBytes, kKeptFiberStacks};
  // Touched only on this worker's thread.
  std::list<Connection*> connections;
  // Declared last, so destroying it (and the coroutines it holds) happens first.
  asio::io_context io{1};
};

// The open connections, counted for the cap, and the idle kept-alive ones in the order they
// became idle, so the oldest is closed first when the cap is reached.
class ConnectionRegistry {
 public:
  using IdleList = std::list<std::weak_ptr<Connection>>;

  explicit ConnectionRegistry(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}

  // Counts a new connection; false when it must be refused (the cap is reached and no idle
  // connection can make room).
  bool admit() EXCLUDES(mutex_);
  void release() { open_.fetch_sub(1, std::memory_order_relaxed); }
  size_t open() const { return open_.load(std::memory_order_relaxed); }

  void markIdle(const std::shared_ptr<Connection>& connection) EXCLUDES(mutex_);
  void markBusy(Connection& connection) EXCLUDES(mutex_);

 private:
  const size_t cap_;
  std::atomic<size_t> open_{0};
  Mutex mutex_;
  IdleList idle_ GUARDED_BY(mutex_);
};

// What every connection shares with the server.
struct ServerCore {
  ServerOptions options;
  ConnectionRegistry registry;
  std::vector<std::unique_ptr<Worker>> workers;

  explicit ServerCore(ServerOptions opts, unsigned threads)
      : options(std::move(opts)), registry(options.limits.maxConnections) {
    for (unsigned i = 0; i < threads; ++i)
      workers.push_back(std::make_unique<Worker>());
  }

  ~ServerCore() {
    // Connections (and their fibers) go before anything they point at.
    for (auto& worker : workers)
      worker.reset();
  }

  // Runs the handler; an escaping exception becomes a 500 instead of a lost connection.
  Response invoke(Request& request) const;
  size_t bodyLimit(const Request& request) const;
};

// Serves an accepted socket on its worker's thread until the connection ends. The registry has
// admitted it.
void startConnection(tcp::socket socket, ServerCore& core, Worker& worker);

// Ends the worker's connections whose current wait is over its limit. On the worker's thread.
void sweepConnections(Worker& worker, Clock::time_point now);

// The message of a socket error in the lower-case style of the other log texts.
std::string describe(const error_code& ec);

}  // namespace norvel::http
