/*
 * Opens the listening socket and runs the I/O threads. serve queues the accept loop on the first
 * worker and a sweep loop on every worker, then runs the first worker's context on the calling
 * thread and the others on threads of their own. The accept loop hands sockets to the workers in
 * turn. Both a fatal accept error and stop end serve by stopping all contexts; `failure` tells the
 * two apart.
 */
#include "server/http/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/mutex.hpp"
#include "server/http/connection.hpp"

namespace norvel::http {

namespace {

// How often each I/O thread looks for connections past their time limit.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);

// Errors that concern one connection or a shortage that may pass. ENFILE, the system-wide
// descriptor limit, is compared by number beside the per-process no_descriptors.
bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE;
}

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort> splitHostPort(std::string_view address) {
  // The last colon separates the port, so "[::1]:8080" gives host "::1" and port "8080", and
  // ":8080" gives an empty host.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return fail("missing port in address");
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']'))
    host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

struct Server::Impl {
  std::unique_ptr<ServerCore> core;
  std::optional<tcp::acceptor> acceptor;
  // Set before the acceptor is closed, so the accept loop can tell a wanted shutdown from a
  // failure.
  std::atomic<bool> stopping{false};
  Mutex mutex;
  // Why the accept loop gave up; serve returns it once the threads have ended.
  std::optional<Error> failure GUARDED_BY(mutex);

  // The acceptor lives on this context, so accepting and the close posted by stop run on the same
  // thread.
  asio::io_context& mainIO() { return core->workers.front()->io; }

  void stopAll() {
    for (auto& worker : core->workers)
      worker->io.stop();
  }

  asio::awaitable<void> acceptLoop() {
    auto delay = std::chrono::milliseconds(5);
    size_t next = 0;
    while (true) {
      Worker& worker = *core->workers[next];
      next = (next + 1) % core->workers.size();
      // The new socket is tied to the chosen worker's context here, which is why the worker is
      // picked before the accept completes.
      auto [ec, socket] = co_await acceptor->async_accept(worker.io, kNoThrow);
      if (ec) {
        if (stopping)
          co_return;
        if (isTransientAcceptError(ec)) {
          // Out of descriptors or similar: wait and retry rather than stop serving.
          asio::steady_timer pause(mainIO(), delay);
          co_await pause.async_wait(kNoThrow);
          // Waits of 5, 10, 20 ms and so on, up to one second; a successful accept resets the
          // delay.
          delay = std::min(delay * 2, std::chrono::milliseconds(1000));
          continue;
        }
        {
          // Recorded before stopAll, because serve reads it as soon as the contexts have stopped.
          MutexLock lock(mutex);
          failure = Error(fmt::format("accept tcp {}: {}", core->options.address, describe(ec)));
        }
        stopAll();
        co_return;
      }
      delay = std::chrono::milliseconds(5);
      if (!core->registry.admit()) {
        error_code ignored;
        socket.close(ignored);
        continue;
      }
      error_code ignored;
      // Turns off Nagle's algorithm so that small writes are not held back. A failure costs
      // latency at most and is ignored.
      socket.set_option(tcp::no_delay(true), ignored);
      startConnection(std::move(socket), *core, worker);
    }
  }

  // Ends the connections of one worker whose wait passed its limit.
  static asio::awaitable<void> sweepLoop(Worker& worker) {
    asio::steady_timer timer(worker.io);
    while (true) {
      // Counted from the end of the previous sweep, so slow sweeps do not pile up.
      timer.expires_after(kSweepInterval);
      auto [ec] = co_await timer.async_wait(kNoThrow);
      if (ec)
        co_return;
      sweepConnections(worker, Clock::now());
    }
  }
};

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>()) {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = options.threads ? options.threads : cores;
  impl_->core = std::make_unique<ServerCore>(std::move(options), threads);
}

Server::~Server() {
  stop();
}

Result<void> Server::listen() {
  const std::string& address = impl_->core->options.address;
  const auto failure = [&](std::string_view step, const error_code& ec) {
    return fail(fmt::format("listen tcp {}: {}{}", address, step, describe(ec)));
  };
  auto hostPort = splitHostPort(address);
  if (!hostPort)
    return fail(fmt::format("listen tcp {}: {}", address, hostPort.error().message()));

  asio::io_context& io = impl_->mainIO();
  error_code ec;
  tcp::endpoint endpoint;
  if (hostPort->host.empty()) {
    // Every interface: IPv6 and IPv4 on one dual-stack socket where the system allows it.
    endpoint = tcp::endpoint(tcp::v6(), 0);
    // Opened just to learn whether the system has IPv6; it is never bound and closes at the end of
    // this block.
    tcp::acceptor probe(io);
    probe.open(tcp::v6(), ec);
    if (ec)
      endpoint = tcp::endpoint(tcp::v4(), 0);
  } else {
    tcp::resolver resolver(io);
    // Looks up the host alone, with "0" as a placeholder; the real port is checked below and must
    // be a number.
    auto results = resolver.resolve(hostPort->host, "0", ec);
    if (ec || results.empty())
      return failure("lookup " + hostPort->host + ": ", ec);
    endpoint = results.begin()->endpoint();
  }
  const std::string& port = hostPort->port;
  unsigned portNumber = 0;
  // The order matters: at most five digits reach stoul, so it can neither throw nor overflow.
  // "70000" gets that far and fails the range check; "0" passes and lets the system choose a port.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (portNumber = static_cast<unsigned>(std::stoul(port))) > 65535) {
    return fail(fmt::format("listen tcp {}: unknown port", address));
  }
  endpoint.port(static_cast<uint16_t>(portNumber));

  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec)
    return failure("socket: ", ec);
  if (endpoint.protocol() == tcp::v6() && endpoint.address().is_unspecified()) {
    // Has to come before bind. If it is refused, listening goes on with the socket's default.
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  // Allows a restart to bind while old connections still linger in TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec)
    return failure("bind: ", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return failure("listen: ", ec);
  // Stored after every step has succeeded, so port and serve do not see a half-opened listener.
  impl_->acceptor.emplace(std::move(acceptor));
  return {};
}

uint16_t Server::port() const {
  error_code ec;
  return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

size_t Server::openConnections() const {
  return impl_->core->registry.open();
}

Result<void> Server::serve() {
  if (!impl_->acceptor) {
    if (auto listening = listen(); !listening)
      return listening;
  }
  // This copy keeps Impl alive until serve returns, whatever happens to the Server object.
  auto impl = impl_;
  // The loops are queued before any context runs; a context without work would return from run at
  // once.
  asio::co_spawn(impl->mainIO(), impl->acceptLoop(), asio::detached);
  for (auto& worker : impl->core->workers)
    asio::co_spawn(worker->io, Impl::sweepLoop(*worker), asio::detached);
  std::vector<std::thread> threads;
  // Starts at 1 because worker 0 runs on the calling thread.
  for (size_t i = 1; i < impl->core->workers.size(); ++i) {
    threads.emplace_back([impl, i] { impl->core->workers[i]->io.run(); });
  }
  impl->mainIO().run();
  for (auto& thread : threads)
    thread.join();
  MutexLock lock(impl->mutex);
  if (impl->failure)
    return fail(*impl->failure);
  return {};
}

void Server::stop() {
  // The exchange lets just the first call through, so repeated stops, the destructor's included,
  // do nothing.
  if (impl_->stopping.exchange(true))
    return;
  // A raw pointer: a handler left unrun in the stopped context must not keep the server alive.
  asio::post(impl_->mainIO(), [impl = impl_.get()] {
    error_code ignored;
    if (impl->acceptor)
      impl->acceptor->close(ignored);
    impl->stopAll();
  });
}

}  // namespace norvel::http
