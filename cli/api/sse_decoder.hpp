// The client's reader of the Server-Sent Events stream format: bytes in, events out. It knows
// nothing of sockets, so any byte source (and a fuzzer) can drive it.
//
// Lines end at a line feed, a carriage return, or the pair; a pair split across two feeds counts
// once. A line starting with "event: " names the event, one starting with "data: " holds its
// payload (a later data line replaces an earlier one; lines are not joined), one starting with
// "id: " sets the stream's position, and every other line (comments, "retry:", the field names
// without their blank) is ignored. An empty line ends an event only when both a name and a
// payload have been seen; otherwise what was collected is kept. As in a browser, the position
// takes effect at the empty line that follows it, with or without an event, and stays until the
// next "id: " line. A partial line at the end of the stream is never delivered.
//
// One line may hold at most kMaxSSELineBytes bytes: the server writes each event on one line, so
// the bound is what limits memory against a broken or hostile server. Past it, feed() fails and
// the decoder takes no more input.
//
// A plain value; not safe for use from several threads at once.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel::api {

inline constexpr size_t kMaxSSELineBytes = 1024 * 1024;

// One complete event: the value of its "event: " line and of its last "data: " line, and the
// stream's position once it was read.
struct SSEEvent {
  std::string type;
  std::string data;
  std::string id;
};

class SSEDecoder {
 public:
  explicit SSEDecoder(size_t maxLineBytes = kMaxSSELineBytes) : maxLineBytes_(maxLineBytes) {}

  // Takes the next bytes of the stream. Fails with "event stream line exceeds N bytes" once a
  // line grows past the bound, and with the same error on every later call.
  Result<void> feed(std::string_view bytes);

  // The oldest complete event not yet taken, or nothing.
  std::optional<SSEEvent> next();

  // The stream's position: the last "id: " value that an empty line has confirmed; empty until
  // one has. A client that reconnects sends it as "Last-Event-ID".
  const std::string& lastEventID() const { return lastEventID_; }

 private:
  void takeLine(std::string_view line);

  size_t maxLineBytes_;
  std::string partial_;        // the line being read, without its end
  bool skipLineFeed_ = false;  // the last byte was a carriage return
  bool overflowed_ = false;
  std::string type_;  // collected for the event being read
  std::string data_;
  std::string pendingID_;  // the last "id: " value, confirmed at the next empty line
  std::string lastEventID_;
  std::deque<SSEEvent> ready_;  // complete events, oldest first
};

}  // namespace norvel::api
