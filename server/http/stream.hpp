// Streaming response bodies that hold no thread. The connection pulls whatever the source has
// ready, writes and flushes it, then waits for the first of: the source's wake-up call, the
// source's wake time, or the peer closing the connection. Ten thousand idle streams cost memory,
// not threads.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace norvel::http {

struct StreamPull {
  std::string data;   // bytes to write and flush now; may be empty
  bool done = false;  // end the stream once `data` is written
  // Pull again at this time even if nothing wakes the stream (a keep-alive ticker, say).
  std::optional<std::chrono::steady_clock::time_point> wakeAt;
};

struct StreamEnd {
  enum class Reason {
    kDone,           // the source said so
    kPeerClosed,     // the client went away
    kWriteFailed,    // writing the data of the last pull failed
    kServerStopped,  // the server is shutting the connection
  };
  Reason reason = Reason::kDone;
  std::string error;  // what the socket reported, for kWriteFailed
  // The failure means the client went away (reset, broken pipe, closed connection).
  bool expectedDisconnect = false;
};

// Every method is called from the stream's connection, one call at a time.
class StreamSource {
 public:
  virtual ~StreamSource() = default;

  // Called once, before the first pull. `wake` may be called from any thread, any number of
  // times, also after the stream ended: it asks the connection to pull again soon.
  virtual void start(std::function<void()> wake) = 0;

  // Never blocks: returns what is ready now.
  virtual StreamPull pull() = 0;

  // Called exactly once when the stream ends, after the last pull.
  virtual void finish(const StreamEnd& end) = 0;
};

}  // namespace norvel::http
