// A Server-Sent Events client for tests: opens GET <target> on its own connection and hands out
// the frames of the stream one at a time, exactly as they crossed the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/http_client.hpp"

namespace norvel::testing {

// One frame without its closing empty line: a comment (": connected") or an event
// ("event: <type>\ndata: <json>").
struct SSEFrame {
  std::string text;

  bool isComment() const { return text.starts_with(":"); }
  // The value of the "event: " line, or "" for a comment.
  std::string event() const;
  // The value of the "data: " line, or "".
  std::string data() const;
  // The value of the "id: " line, or "".
  std::string id() const;
};

class SSEStream {
 public:
  // Sends the request and reads the response head (status 0 when none came).
  SSEStream(uint16_t port, std::string_view target,
            std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : SSEStream(port, target, {}, timeout) {}
  // The same with more header fields ("Last-Event-ID").
  SSEStream(uint16_t port, std::string_view target,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const HTTPResponse& head() const { return head_; }
  bool open() const { return head_.status == 200; }

  // The next frame, or nullopt when the stream ended or nothing came in time.
  std::optional<SSEFrame> nextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next frame that is not a comment.
  std::optional<SSEFrame> nextEvent(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when no event (comments aside) arrives within `wait`.
  bool quietFor(std::chrono::milliseconds wait);

  // Closes the client's side, as a client that goes away does.
  void close() { connection_.close(); }

 private:
  Connection connection_;
  HTTPResponse head_;
  std::string pending_;  // body bytes not yet handed out as frames
};

}  // namespace norvel::testing
