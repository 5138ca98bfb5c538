// The server's live event stream as wait_for_message reads it, behind a small interface so the
// wait does not depend on how the stream is read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel::mcp {

// One event: the name on its "event: " line and the JSON envelope on its "data: " line.
struct StreamEvent {
  std::string type;
  std::string data;
};

// One open stream. next() and lastEventID() are called by one thread; close() may be called from
// any thread at any time and makes a waiting or later next() fail.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual Result<StreamEvent> next() = 0;
  // The stream's position so far, for reconnecting with "Last-Event-ID"; empty when the server
  // sent none.
  virtual std::string lastEventID() const = 0;
  virtual void close() = 0;
};

// Opens the stream at the URL (the token travels in its query), asking for the events after
// `lastEventID` when it is not empty.
using EventSourceOpener = std::function<Result<std::unique_ptr<EventSource>>(
    std::string_view url, std::string_view lastEventID)>;

// The client's own reader of the server's stream (cli/api/event_stream.hpp).
EventSourceOpener serverEvents();

}  // namespace norvel::mcp
