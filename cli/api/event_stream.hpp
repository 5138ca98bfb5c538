// The live event stream of the server (GET /api/events) as the client reads it: one long-lived
// response, decoded into events as its bytes arrive. The request has no time limit once the
// answer's head is in, so a stream may stay open as long as the server keeps it.
//
// Thread-safety: one thread reads (next()); any thread may call close() at any time, which makes
// a waiting or later next() fail with kEventStreamClosed. The object must outlive every caller
// of close().
#pragma once

#include <memory>
#include <string_view>

#include "cli/api/sse_decoder.hpp"
#include "common/error.hpp"

namespace norvel::api {

// The server ended the stream in good order.
inline const Error kEventStreamEnded = Error::sentinel("event stream ended");
// close() was called.
inline const Error kEventStreamClosed = Error::sentinel("event stream closed");

// How long the server may take to answer the stream request with its head.
inline constexpr int kEventStreamHeadSeconds = 30;

class EventStream {
 public:
  // Sends GET to the URL (no Authorization header: the token travels in the URL) and waits for
  // the head; a non-empty `lastEventID` goes along as "Last-Event-ID", asking a replaying
  // stream for the events after it. Fails with "build event stream request: ..." for a URL that
  // cannot be requested, "connect event stream: ..." when no answer comes, and "event stream
  // failed: <status line> <body>" (carrying an APIError with the status) for any status but 200.
  static Result<std::unique_ptr<EventStream>> open(std::string_view url,
                                                   std::string_view lastEventID = {});

  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The next event; blocks until one is complete. Fails with kEventStreamEnded at the server's
  // orderly end (a partial last line is dropped), kEventStreamClosed after close(), the decoder's
  // line-length error, or "read event stream: ..." when the connection breaks.
  Result<SSEEvent> next();

  // The stream's position so far (SSEDecoder::lastEventID); for the reading thread.
  const std::string& lastEventID() const;

  // Ends the stream from any thread; harmless when repeated.
  void close();

 private:
  struct State;
  explicit EventStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace norvel::api
