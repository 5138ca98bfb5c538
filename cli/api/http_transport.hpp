// One HTTP exchange over libcurl, with connection reuse between requests and safe use from
// several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/mutex.hpp"

namespace norvel::api {

// Produces the next bytes of a streamed request body into `buffer` and returns how many it
// wrote, 0 at the end of the body. Ending before an announced size is a fault.
using BodySource = std::function<Result<size_t>(char* buffer, size_t capacity)>;

// Told how many bytes of the request body have gone out of how many; called on the requesting
// thread, often, so it must be cheap.
using UploadProgress = std::function<void(uint64_t sent, uint64_t total)>;

// The largest answer read into memory: far above anything the server sends (a page of messages
// is a few megabytes at most), low enough that a broken or hostile server cannot exhaust memory.
inline constexpr size_t kMaxResponseBytes = 64 * 1024 * 1024;

struct HTTPRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Instead of `body`: a body read from the source as it is sent, so a large file never sits in
  // memory whole; exactly `bodySize` bytes when that is known, else sent chunked.
  BodySource bodySource;
  std::optional<uint64_t> bodySize;
  // Told of the body's progress; the total is 0 while unknown.
  UploadProgress uploadProgress;
  size_t maxResponseBytes = kMaxResponseBytes;
  // The whole exchange (connecting, sending, reading the answer) ends after this long.
  std::chrono::milliseconds timeout{0};
};

struct HTTPResponse {
  int status = 0;
  std::string statusText;  // "502 Bad Gateway"
  std::string body;
};

class HTTPTransport {
 public:
  HTTPTransport();
  ~HTTPTransport();
  HTTPTransport(const HTTPTransport&) = delete;
  HTTPTransport& operator=(const HTTPTransport&) = delete;

  // Sends the request and reads the whole answer; fails on transport errors, the time limit, the
  // context ending, or an answer larger than `maxResponseBytes`.
  Result<HTTPResponse> perform(const Context& context, const HTTPRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> acquire();
  void release(std::unique_ptr<Handle> handle);

  // Idle connections live in the handles, so a handle taken again reuses them.
  Mutex mutex_;
  std::vector<std::unique_ptr<Handle>> idle_ GUARDED_BY(mutex_);
};

}  // namespace norvel::api
