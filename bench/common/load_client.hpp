// What the load clients share (Boost.Asio, header-only so that each client builds from one
// file): one request on its own connection, a string member of a JSON answer, an event stream
// read as it arrives, and the opening of many streams.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct Reply {
  int status = 0;  // 0: no answer (connection refused or cut)
  std::string body;
};

// One request on its own connection ("Connection: close"), waited for at most 30 seconds.
inline Reply httpRequest(uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body = "", const std::string& token = "") {
  asio::io_context io;
  tcp::socket socket(io);
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty())
    request += "Authorization: Bearer " + token + "\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
  std::string response;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [connectError] =
            co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, kNoThrow);
        if (connectError)
          co_return;
        auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(request), kNoThrow);
        if (writeError)
          co_return;
        std::array<char, 8192> chunk;
        for (;;) {
          auto [readError, n] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
          response.append(chunk.data(), n);
          if (readError)
            co_return;
        }
      },
      asio::detached);
  io.run_for(std::chrono::seconds(30));
  Reply reply;
  if (response.size() >= 12 && response.starts_with("HTTP/1.1 "))
    reply.status = std::atoi(response.c_str() + 9);
  const size_t headEnd = response.find("\r\n\r\n");
  if (headEnd != std::string::npos)
    reply.body = response.substr(headEnd + 4);
  return reply;
}

// The text of a string member in a JSON answer (tokens and IDs need no unescaping).
inline std::string member(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const size_t start = json.find(marker);
  if (start == std::string::npos)
    return "";
  const size_t from = start + marker.size();
  return json.substr(from, json.find('"', from) - from);
}

// Two new accounts and the conversation the first started with the second: a client sends as
// one and reads as the other.
struct Conversation {
  std::string senderToken;
  std::string readerToken;
  std::string id;
  std::string error;  // what failed; empty when the rest is set
};

inline Conversation startConversation(uint16_t port, const std::string& sender,
                                      const std::string& reader, const std::string& password) {
  Conversation conversation;
  std::string* tokens[2] = {&conversation.senderToken, &conversation.readerToken};
  const std::string* names[2] = {&sender, &reader};
  for (int i = 0; i < 2; ++i) {
    const Reply reply =
        httpRequest(port, "POST", "/api/auth/register",
                    R"({"account_id":")" + *names[i] + R"(","password":")" + password + "\"}");
    if (reply.status != 201) {
      conversation.error = "register failed: " + std::to_string(reply.status) + " " + reply.body;
      return conversation;
    }
    *tokens[i] = member(reply.body, "token");
  }
  const Reply started = httpRequest(port, "POST", "/api/conversations",
                                    R"({"username":")" + reader + "\"}", conversation.senderToken);
  if (started.status != 201) {
    conversation.error =
        "start conversation failed: " + std::to_string(started.status) + " " + started.body;
    return conversation;
  }
  conversation.id = member(started.body, "id");
  return conversation;
}

// What a client's streams report to its main thread, under `mutex`; each client adds its own.
struct StreamCounts {
  std::mutex mutex;
  std::condition_variable changed;  // notified whenever a count below changes
  size_t open = 0;                  // streams whose response head said 200
  size_t ended = 0;                 // streams that could not open, or ended
};

// One event stream on its own connection: its head, its chunked framing and its frames, decoded
// as they arrive. A client's stream says what a head's status and each frame mean to it.
class EventStream {
 public:
  EventStream(asio::io_context& io, StreamCounts& counts, uint16_t port, std::string target)
      : counts_(counts), socket_(io), port_(port), target_(std::move(target)) {}
  virtual ~EventStream() = default;

  // Serves the stream to its end, then counts it as ended.
  static asio::awaitable<void> run(std::shared_ptr<EventStream> self) {
    co_await self->serve();
    std::lock_guard lock(self->counts_.mutex);
    ++self->counts_.ended;
    self->onEnded();
    self->counts_.changed.notify_all();
  }

 protected:
  // Counts the stream as open.
  void opened() {
    std::lock_guard lock(counts_.mutex);
    ++counts_.open;
    counts_.changed.notify_all();
  }

  // Connects, asks for the stream and reads it until it ends, fails or is refused.
  asio::awaitable<void> serve() {
    auto [connectError] =
        co_await socket_.async_connect({asio::ip::make_address("127.0.0.1"), port_}, kNoThrow);
    if (connectError)
      co_return;
    const std::string request =
        "GET " + target_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    auto [writeError, written] =
        co_await asio::async_write(socket_, asio::buffer(request), kNoThrow);
    if (writeError)
      co_return;
    std::array<char, 4096> chunk;
    for (;;) {
      auto [readError, n] = co_await socket_.async_read_some(asio::buffer(chunk), kNoThrow);
      if (readError)
        co_return;
      raw_.append(chunk.data(), n);
      if (!consume())
        co_return;
    }
  }

  // The response head arrived with `status`; false ends the stream.
  virtual bool onHead(int status) = 0;
  // One frame, without the blank line that ended it.
  virtual void onFrame(std::string_view frame) = 0;
  // The stream ended (under the counts' mutex).
  virtual void onEnded() {}

  StreamCounts& counts_;

 private:
  // Decodes what arrived: the head, then chunks, then frames. False to end the stream.
  bool consume() {
    if (!headDone_) {
      const size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos)
        return true;
      const int status = raw_.size() >= 12 ? std::atoi(raw_.c_str() + 9) : 0;
      chunked_ = raw_.substr(0, end).find("chunked") != std::string::npos;
      raw_.erase(0, end + 4);
      headDone_ = true;
      if (!onHead(status))
        return false;
    }
    if (!chunked_) {
      body_ += raw_;
      raw_.clear();
    }
    while (chunked_) {
      if (chunkLeft_ == 0) {
        const size_t lineEnd = raw_.find("\r\n");
        if (lineEnd == std::string::npos)
          break;
        if (lineEnd == 0) {  // the CRLF after a chunk's data
          raw_.erase(0, 2);
          continue;
        }
        chunkLeft_ = std::stoul(raw_.substr(0, lineEnd), nullptr, 16);
        raw_.erase(0, lineEnd + 2);
        if (chunkLeft_ == 0)
          return false;
      }
      const size_t take = std::min(chunkLeft_, raw_.size());
      if (take == 0)
        break;
      body_.append(raw_, 0, take);
      raw_.erase(0, take);
      chunkLeft_ -= take;
    }
    size_t frameEnd;
    while ((frameEnd = body_.find("\n\n")) != std::string::npos) {
      onFrame(std::string_view(body_).substr(0, frameEnd));
      body_.erase(0, frameEnd + 2);
    }
    return true;
  }

  tcp::socket socket_;
  uint16_t port_;
  std::string target_;
  std::string raw_;
  std::string body_;
  bool headDone_ = false;
  bool chunked_ = false;
  size_t chunkLeft_ = 0;
};

// Opens `count` more streams into `streams`, each made by `make()` and served by
// EventStream::run on `io`, in batches so that no listen queue overflows, each batch given
// `batchWait` to open. Returns an empty text once all are open, else what went wrong.
template <class Stream, class Make>
std::string openStreams(asio::io_context& io, StreamCounts& counts, size_t count,
                        std::chrono::seconds batchWait,
                        std::vector<std::shared_ptr<Stream>>& streams, Make make) {
  constexpr size_t kBatch = 250;
  for (size_t opened = 0; opened < count;) {
    const size_t batch = std::min(kBatch, count - opened);
    for (size_t i = 0; i < batch; ++i) {
      std::shared_ptr<Stream> stream = make();
      streams.push_back(stream);
      asio::co_spawn(io, EventStream::run(stream), asio::detached);
    }
    opened += batch;
    std::unique_lock lock(counts.mutex);
    if (!counts.changed.wait_for(lock, batchWait,
                                 [&] { return counts.open + counts.ended >= opened; }))
      return "streams did not open in time";
    if (counts.ended > 0)
      return std::to_string(counts.ended) + " streams failed to open";
  }
  return "";
}

}  // namespace load
