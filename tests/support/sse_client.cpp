/*
 * Sends a GET over a raw connection, then cuts the response body into frames at blank lines. Body
 * chunks collect in one buffer that nextFrame drains; nextEvent loops over nextFrame to drop
 * comments, and quietFor is built on nextEvent. Frames are consumed in order, so a skipped comment
 * cannot be read again.
 */
#include "tests/support/sse_client.hpp"

namespace norvel::testing {

namespace {

// Returns the first matching line only; a last line without a newline still counts.
std::string lineValue(const std::string& text, std::string_view prefix) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.starts_with(prefix))
      return std::string(line.substr(prefix.size()));
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string SSEFrame::event() const {
  return lineValue(text, "event: ");
}

std::string SSEFrame::data() const {
  return lineValue(text, "data: ");
}

std::string SSEFrame::id() const {
  return lineValue(text, "id: ");
}

SSEStream::SSEStream(uint16_t port, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     std::chrono::milliseconds timeout)
    : connection_(port) {
  std::string head = "GET " + std::string(target) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  for (const auto& [name, value] : headers)
    head += name + ": " + value + "\r\n";
  connection_.send(head + "\r\n");
  if (auto head = connection_.readHead(timeout))
    head_ = std::move(*head);
}

std::optional<SSEFrame> SSEStream::nextFrame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Chunks need not match frames, so the whole buffer is searched before reading more. With "id:
    // 7\n\nda", end is 5, seven bytes go and "da" waits for its rest. A buffered frame is returned
    // even when the timeout is zero.
    const size_t end = pending_.find("\n\n");
    if (end != std::string::npos) {
      SSEFrame frame{pending_.substr(0, end)};
      pending_.erase(0, end + 2);
      return frame;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    auto chunk = connection_.readChunk(left);
    if (!chunk)
      return std::nullopt;
    pending_ += *chunk;
  }
}

std::optional<SSEFrame> SSEStream::nextEvent(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    // Passing only the time left keeps a run of comments from extending the wait.
    auto frame = nextFrame(left);
    if (!frame || !frame->isComment())
      return frame;
  }
}

// An event that breaks the silence is consumed, and a stream that ends early counts as quiet.
bool SSEStream::quietFor(std::chrono::milliseconds wait) {
  return !nextEvent(wait).has_value();
}

}  // namespace norvel::testing
