#include "cli/mcp/event_source.hpp"

#include "cli/api/event_stream.hpp"

namespace norvel::mcp {

namespace {

class ServerEvents : public EventSource {
 public:
  explicit ServerEvents(std::unique_ptr<api::EventStream> stream) : stream_(std::move(stream)) {}

  Result<StreamEvent> next() override {
    auto event = stream_->next();
    if (!event)
      return fail(event.error());
    return StreamEvent{std::move(event->type), std::move(event->data)};
  }

  std::string lastEventID() const override { return stream_->lastEventID(); }

  void close() override { stream_->close(); }

 private:
  std::unique_ptr<api::EventStream> stream_;
};

}  // namespace

EventSourceOpener serverEvents() {
  return [](std::string_view url,
            std::string_view lastEventID) -> Result<std::unique_ptr<EventSource>> {
    auto stream = api::EventStream::open(url, lastEventID);
    if (!stream)
      return fail(stream.error());
    return std::make_unique<ServerEvents>(std::move(*stream));
  };
}

}  // namespace norvel::mcp
