// The asynchronous HTTP/1.1 server. One I/O thread per core, each owning the connections it
// accepted: it reads a request, runs the handler on a fiber of its own (server/http/fiber.hpp)
// and writes the answer, with no hand-off between threads for cheap work. Slow work leaves the
// I/O thread (see handler.hpp); streaming responses are driven without holding a thread. Every
// wait of a connection has a limit, and the number of open connections a cap. Upload forms are
// the one exception to whole requests: their bodies go through a MultipartReader piece by piece
// (`formStreaming`), so a file never sits in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "server/http/handler.hpp"
#include "server/http/multipart.hpp"

namespace norvel::http {

// How long a connection may keep the server waiting, and how many may be open.
struct ConnectionLimits {
  // From a connection's opening, or from the first byte of a later request, to the end of the
  // request's head.
  std::chrono::milliseconds headTimeout{10'000};
  // A body must arrive at this many bytes per second on average, counted after a first period
  // as long as `headTimeout`.
  size_t bodyMinRate = 1024;
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds idleTimeout{60'000};
  // A write (of an answer, or of a stream's frame) that makes no progress for this long.
  std::chrono::milliseconds writeTimeout{30'000};
  // Beyond this many open connections, the oldest idle kept-alive one is closed for each new
  // connection; without one, the new connection is closed at once.
  size_t maxConnections = 10'000;
  // The deadline of each request's context: what the request's work (the database, hashing)
  // may take before it fails.
  std::chrono::milliseconds requestTimeout{15'000};
};

struct FormStreaming {
  std::string spillDir;
  MultipartLimits limits;
  // Asked, before each further kRoomStep of the body is taken into the form, whether the disk
  // has room for it: a failure ends the form with that error, and the body is not read further.
  // Empty: never asked.
  std::function<Result<void>(uint64_t bytes)> checkRoom;
  static constexpr uint64_t kRoomStep = 1 << 20;
};

struct ServerOptions {
  // host:port; an empty host means every interface.
  std::string address = ":8080";
  Handler handler;
  // Largest request body accepted, chosen from the request's head (method, target, headers);
  // absent: kMaxInMemoryBodyBytes. A larger body is answered by `bodyTooLarge`, given the head, and
  // the connection closes.
  std::function<size_t(const Request&)> bodyLimit;
  Handler bodyTooLarge;
  // The requests whose multipart/form-data body is read as it arrives instead of buffered whole:
  // given the head, where to spill file parts and within which limits, or nullopt. The body
  // still obeys `bodyLimit`; the outcome reaches the handler as `Request::form`. A body the
  // reader refuses is not read further, and the connection closes after the answer.
  std::function<std::optional<FormStreaming>(const Request&)> formStreaming;
  // Asked, on a fiber like a handler, about a request whose form is to be streamed before any of
  // its body is read: nullopt admits the body; an answer refuses the request (an unknown bearer
  // token, say), so that no byte of the form reaches the disk, and the connection closes.
  std::function<std::optional<Response>(Request&)> formAdmission;
  // Request line and header fields together; more is answered 431 and the connection closes.
  size_t maxHeaderBytes = 64 * 1024;
  // I/O threads; 0: one per core.
  unsigned threads = 0;
  ConnectionLimits limits;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  // Waits for handlers still running to end (their work is bounded by the request deadline).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener ("listen tcp <address>: <reason>" on failure).
  Result<void> listen();
  // The bound port, once listening (useful with port 0).
  uint16_t port() const;
  // Connections open now, for metrics. Thread-safe.
  size_t openConnections() const;
  // Serves on the calling thread plus the other I/O threads until the listener fails (an
  // error) or `stop` is called (success).
  Result<void> serve();
  // Ends `serve`; safe from any thread.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace norvel::http
