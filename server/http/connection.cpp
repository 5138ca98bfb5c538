#include "server/http/connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <list>
#include <optional>
#include <vector>

#include "common/file.hpp"
#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/suspension.hpp"
#include "common/text.hpp"
#include "server/http/body_limit.hpp"
#include "server/http/fiber.hpp"
#include "server/http/wire.hpp"

namespace norvel::http {

namespace bhttp = boost::beast::http;

namespace {

constexpr auto kNever = Clock::time_point::max();
// The first read of a request; later reads grow the buffer as the parser needs.
constexpr size_t kFirstReadBytes = 4096;

Response jsonError(int status, std::string_view message) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.body = "{\"error\":" + json::quote(message) + "}\n";
  return response;
}

bool isExpectedDisconnect(const error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == asio::error::not_connected ||
         ec == asio::error::connection_aborted || ec == bhttp::error::end_of_stream;
}

// A body is framed by its length or by chunks, and by nothing else: any other transfer coding
// (identity, gzip, a misspelt chunked), or both framings at once, is where a proxy in front and
// this server could disagree on where the body ends.
bool hasSoundFraming(const Headers& headers) {
  const auto codings = headers.values("Transfer-Encoding");
  if (codings.empty())
    return true;
  if (headers.has("Content-Length"))
    return false;
  std::vector<std::string> list;
  for (std::string_view value : codings) {
    for (const std::string& piece : split(value, ","))
      list.push_back(trimmed(piece));
  }
  return list.size() == 1 && equalFoldASCII(list.front(), "chunked");
}

// Ends a stream exactly once: explicitly, or with kServerStopped when the connection is torn
// down (its coroutine destroyed) while the stream still runs.
class StreamFinisher {
 public:
  explicit StreamFinisher(std::shared_ptr<StreamSource> source) : source_(std::move(source)) {}
  StreamFinisher(const StreamFinisher&) = delete;
  StreamFinisher& operator=(const StreamFinisher&) = delete;
  ~StreamFinisher() { finish({StreamEnd::Reason::kServerStopped, "", false}); }

  void finish(const StreamEnd& end) {
    if (source_)
      std::exchange(source_, nullptr)->finish(end);
  }

 private:
  std::shared_ptr<StreamSource> source_;
};

// Runs `action` when the scope ends, however it ends (a coroutine destroyed mid-way included).
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F action_;
};

}  // namespace

std::string describe(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? errnoText(ec.value()) : ec.message();
}

Response ServerCore::invoke(Request& request) const {
  try {
    return options.handler(request);
  } catch (const std::exception& e) {
    Response response = jsonError(500, "internal server error");
    response.cause = Error(fmt::format("panic: {}", e.what()));
    return response;
  }
}

size_t ServerCore::bodyLimit(const Request& request) const {
  return options.bodyLimit ? options.bodyLimit(request) : kMaxInMemoryBodyBytes;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The core owns the workers that run (and, when destroyed, discard) every connection, so it
  // outlives them all.
  Connection(tcp::socket socket, ServerCore& core, Worker& worker)
      : socket_(std::move(socket)),
        core_(core),
        worker_(worker),
        limits_(core.options.limits),
        wakeTimer_(socket_.get_executor()),
        deadline_(Clock::now() + limits_.headTimeout) {}

  tcp::socket::executor_type executor() { return socket_.get_executor(); }

  static asio::awaitable<void> run(std::shared_ptr<Connection> self) {
    self->entry_ = self->worker_.connections.insert(self->worker_.connections.end(), self.get());
    // However the loop ends (its coroutine destroyed mid-way included), the connection leaves,
    // unless an open stream took it over: the stream leaves when it ends.
    ScopeExit leave([&] {
      if (!self->streaming_)
        self->leave();
    });
    // (g++ 12 miscompiles co_await inside conditions; every await here is its own statement.)
    bool keepGoing = true;
    while (keepGoing)
      keepGoing = co_await self->serveOne();
    if (!self->streaming_)
      self->close();
  }

  // From the worker's sweep: ends the connection if its current wait is over its limit.
  void sweep(Clock::time_point now) {
    if (now >= deadline_) {
      deadline_ = kNever;
      timedOut_ = true;
      close();
    }
  }

  // From the connection cap: closes the connection unless a request arrived meanwhile.
  void closeIfIdle() {
    if (idle_)
      close();
  }

  // Guarded by the registry's mutex.
  std::optional<ConnectionRegistry::IdleList::iterator> idleEntry;

 private:
  // A request read up to the handler (its body too, unless the handler streams it), or the
  // answer that ends the connection instead.
  struct Incoming {
    Request request;
    std::optional<Response> refusal;  // answered without the handler; the connection closes
    bool lingerAfterRefusal = false;  // the client may still be sending a refused body
    bool keepAlive = false;
    // A streamed form was refused before its body ended: close after the answer.
    bool bodyUnread = false;
  };

  enum class BodyRead { kDone, kTooLarge, kMalformed, kPeerLeft };

  using HeadParser = bhttp::request_parser<bhttp::empty_body>;
  using BufferedParser = bhttp::request_parser<bhttp::string_body>;

  // The peer's "address:port", asked of the kernel once: it cannot change on a connection.
  const std::string& remoteAddress() {
    if (!remoteAddress_) {
      error_code ec;
      const auto remote = socket_.remote_endpoint(ec);
      remoteAddress_ =
          ec ? std::string() : fmt::format("{}:{}", remote.address().to_string(), remote.port());
    }
    return *remoteAddress_;
  }

  // Waits for the first byte of the next request; false when the connection is to end.
  asio::awaitable<bool> awaitRequest() {
    if (buffer_.size() > 0) {
      if (served_ > 0)
        deadline_ = Clock::now() + limits_.headTimeout;
      co_return true;
    }
    if (served_ > 0) {
      deadline_ = Clock::now() + limits_.idleTimeout;
      idle_ = true;
      core_.registry.markIdle(shared_from_this());
    }
    auto [ec, bytes] = co_await socket_.async_read_some(buffer_.prepare(kFirstReadBytes), kNoThrow);
    if (idle_) {
      idle_ = false;
      core_.registry.markBusy(*this);
    }
    if (ec)
      co_return false;
    buffer_.commit(bytes);
    // A new connection's head counts from its opening; a kept-alive one's from this byte.
    if (served_ > 0)
      deadline_ = Clock::now() + limits_.headTimeout;
    co_return true;
  }

  // The deadline of the next body read: the body may lag its minimum rate by the grace period.
  Clock::time_point bodyDeadline() const {
    const auto rate = std::max<size_t>(limits_.bodyMinRate, 1);
    const auto allowance = std::chrono::milliseconds(bodyBytes_ * 1000 / rate);
    return bodyStart_ + limits_.headTimeout + allowance;
  }

  asio::awaitable<bool> sendContinue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    deadline_ = Clock::now() + limits_.writeTimeout;
    auto [ec, bytes] = co_await asio::async_write(socket_, asio::buffer(kContinue), kNoThrow);
    deadline_ = kNever;
    co_return !ec;
  }

  // Reads one request's head (and body, unless streamed) within the limits; nullopt when the
  // peer left or a limit passed.
  asio::awaitable<std::optional<Incoming>> readRequest() {
    const bool arrived = co_await awaitRequest();
    if (!arrived)
      co_return std::nullopt;

    Incoming in;
    HeadParser headParser;
    headParser.header_limit(static_cast<std::uint32_t>(core_.options.maxHeaderBytes));
    // The body's limit depends on the head; until it is known the parser must not judge a
    // declared length by its own default.
    headParser.body_limit(boost::none);
    auto [headerError, headerBytes] =
        co_await bhttp::async_read_header(socket_, buffer_, headParser, kNoThrow);
    if (headerError == bhttp::error::end_of_stream || isExpectedDisconnect(headerError)) {
      co_return std::nullopt;
    }
    if (headerError) {
      in.refusal = headerError == bhttp::error::header_limit
                       ? jsonError(431, "request headers too large")
                       : jsonError(400, "malformed request");
      co_return in;
    }

    const auto& head = headParser.get();
    in.request.method = std::string(head.method_string());
    in.request.target = std::string(head.target());
    for (const auto& field : head)
      in.request.headers.add(field.name_string(), field.value());
    in.request.remoteAddress = remoteAddress();
    if (!parseTarget(in.request.target, in.request) || !hasSoundFraming(in.request.headers)) {
      in.refusal = jsonError(400, "malformed request");
      co_return in;
    }

    const size_t limit = core_.bodyLimit(in.request);
    const auto declared = headParser.content_length();
    if (declared && *declared > limit) {
      in.refusal = core_.options.bodyTooLarge ? core_.options.bodyTooLarge(in.request)
                                              : jsonError(413, "request body too large");
      in.lingerAfterRefusal = true;
      co_return in;
    }
    const auto expect = in.request.headers.get("Expect");
    const bool expectsContinue =
        !headParser.is_done() && expect && equalFoldASCII(trimSpace(*expect), "100-continue");
    bodyStart_ = Clock::now();
    bodyBytes_ = 0;

    BufferedParser parser(std::move(headParser));
    parser.body_limit(limit);
    std::optional<FormStreaming> streaming;
    if (!parser.is_done() && core_.options.formStreaming)
      streaming = core_.options.formStreaming(in.request);
    // Only a route that streams forms needs the boundary; other requests skip the parse.
    std::optional<std::string> boundary;
    if (streaming) {
      auto found = MultipartReader::boundaryOf(in.request.headers.get("Content-Type").value_or(""));
      if (found)
        boundary = std::move(*found);
    }
    if (boundary && core_.options.formAdmission) {
      deadline_ = kNever;  // the admission has the request's deadline
      std::optional<Response> refusal;
      (void)co_await runOnFiber(in.request, [&](Request& request) {
        refusal = core_.options.formAdmission(request);
        return Response();
      });
      if (refusal) {
        in.refusal = std::move(*refusal);
        in.lingerAfterRefusal = true;
        co_return in;
      }
    }
    if (!parser.is_done() && expectsContinue) {
      const bool sent = co_await sendContinue();
      if (!sent)
        co_return std::nullopt;
    }
    bodyStart_ = Clock::now();
    // A form without a usable boundary is buffered like any body: its handler refuses it.
    BodyRead read = BodyRead::kDone;
    if (boundary) {
      read = co_await readForm(parser, limit, *boundary, *streaming, in);
    } else {
      read = co_await readWhole(parser, in);
    }
    deadline_ = kNever;
    if (read == BodyRead::kTooLarge) {
      in.refusal = core_.options.bodyTooLarge ? core_.options.bodyTooLarge(in.request)
                                              : jsonError(413, "request body too large");
      in.lingerAfterRefusal = true;
    } else if (read == BodyRead::kPeerLeft) {
      co_return std::nullopt;
    } else if (read == BodyRead::kMalformed) {
      in.refusal = jsonError(400, "malformed request");
    }
    co_return in;
  }

  static BodyRead bodyReadOutcome(const error_code& ec) {
    if (ec == bhttp::error::body_limit)
      return BodyRead::kTooLarge;
    if (isExpectedDisconnect(ec))
      return BodyRead::kPeerLeft;
    return BodyRead::kMalformed;
  }

  // Reads the body whole into the request, each read within the body's minimum rate.
  asio::awaitable<BodyRead> readWhole(BufferedParser& parser, Incoming& in) {
    while (!parser.is_done()) {
      deadline_ = bodyDeadline();
      auto [ec, bytes] = co_await bhttp::async_read_some(socket_, buffer_, parser, kNoThrow);
      bodyBytes_ += bytes;
      if (ec)
        co_return bodyReadOutcome(ec);
    }
    in.request.body = std::move(parser.get().body());
    in.keepAlive = parser.get().keep_alive();
    co_return BodyRead::kDone;
  }

  // Feeds the body to a multipart reader piece by piece: memory holds one piece, file parts go
  // to disk. A client that leaves mid-body takes the temporary files with it (they are unnamed
  // and die with the reader).
  asio::awaitable<BodyRead> readForm(BufferedParser& head, size_t limit,
                                     const std::string& boundary, const FormStreaming& streaming,
                                     Incoming& in) {
    static constexpr size_t kPieceBytes = 64 * 1024;
    MultipartReader reader(boundary, streaming.spillDir, streaming.limits);
    bhttp::request_parser<bhttp::buffer_body> parser(std::move(head));
    parser.body_limit(limit);
    std::vector<char> piece(kPieceBytes);
    // Reads are as large as the buffer's free room: without this a form arrives 512 bytes a
    // read. The room is given back once the request is done.
    buffer_.reserve(kPieceBytes);
    Result<void> fed;
    uint64_t roomChecked = 0;  // body bytes the disk was found to have room for
    while (fed && !parser.is_done()) {
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      deadline_ = bodyDeadline();
      // Whatever has arrived, not a full piece: a refusal must not wait for more of the body.
      auto [ec, bytes] = co_await bhttp::async_read_some(socket_, buffer_, parser, kNoThrow);
      if (ec && ec != bhttp::error::need_buffer)
        co_return bodyReadOutcome(ec);
      const size_t arrived = piece.size() - parser.get().body().size;
      while (fed && streaming.checkRoom && bodyBytes_ + arrived > roomChecked) {
        fed = streaming.checkRoom(FormStreaming::kRoomStep);
        roomChecked += FormStreaming::kRoomStep;
      }
      bodyBytes_ += arrived;
      if (fed)
        fed = reader.feed(std::string_view(piece.data(), arrived));
    }
    in.request.form =
        std::make_shared<Result<MultipartForm>>(fed ? reader.finish() : fail(fed.error()));
    in.bodyUnread = !parser.is_done();
    in.keepAlive = !in.bodyUnread && parser.get().keep_alive();
    co_return BodyRead::kDone;
  }

  // Runs the handler on a fiber and serves what it asks of the connection meanwhile.
  asio::awaitable<Response> runHandler(Request& request) {
    co_return co_await runOnFiber(request, [this](Request& r) { return core_.invoke(r); });
  }

  // Runs `work` on a fiber, with the request's deadline in its context, and serves what it asks
  // of the connection meanwhile.
  asio::awaitable<Response> runOnFiber(Request& request,
                                       const std::function<Response(Request&)>& work) {
    Response response;
    auto fiber = Fiber::make(worker_.stacks, [&] { response = work(request); });
    if (!fiber) {
      response = jsonError(500, "internal server error");
      response.cause = fiber.error();
      co_return response;
    }
    fiber_ = *fiber;
    ScopeExit forget([this] { fiber_.reset(); });
    request.context = Context()
                          .withDeadline(Clock::now() + limits_.requestTimeout)
                          .withValue(kSuspenderKey, std::weak_ptr<Suspender>(fiber_));
    for (;;) {
      const Fiber::State state = fiber_->resume();
      if (state == Fiber::State::kFinished)
        break;
      // Waiting for work on another thread: this thread serves others until it is done.
      woken_ = false;
      fiber_->startWaiting([weak = weak_from_this()] {
        if (auto connection = weak.lock()) {
          asio::post(connection->executor(), [connection] {
            connection->woken_ = true;
            connection->wakeTimer_.cancel();
          });
        }
      });
      while (!woken_) {
        wakeTimer_.expires_at(kNever);
        co_await wakeTimer_.async_wait(kNoThrow);
      }
    }
    co_return response;
  }

  // Every answer of 500 or above is logged once, with the request line and the cause; the query
  // is left out (the event stream's carries a token).
  static void logServerError(const Request& request, const Response& response) {
    if (response.status < 500)
      return;
    logf("request failed status={} method={} path={}: {}", response.status, request.method,
         request.rawPath, response.cause ? response.cause->message() : "no cause given");
  }

  // Reads, answers and writes one request; false when the connection is to be closed.
  asio::awaitable<bool> serveOne() {
    std::optional<Incoming> in = co_await readRequest();
    if (!in)
      co_return false;
    if (in->refusal) {
      logServerError(in->request, *in->refusal);
      const bool written = co_await writeResponse(*in->refusal, in->request.method, false);
      if (written && in->lingerAfterRefusal)
        co_await lingerClose();
      co_return false;
    }
    ++served_;
    // The request's own deadline bounds the handler's work; the connection waits for it.
    deadline_ = kNever;
    Request& request = in->request;
    Response response = co_await runHandler(request);
    logServerError(request, response);
    // Pipelined bytes stay in the buffer; an idle connection keeps none of its capacity.
    if (buffer_.size() == 0)
      buffer_.shrink_to_fit();

    if (response.stream) {
      const bool head = request.method == "HEAD";
      const bool keepAlive = in->keepAlive && !in->bodyUnread;
      // The request is done with; a long-lived stream should not keep its strings.
      in.reset();
      if (response.headers.has("Content-Length"))
        co_return co_await streamSized(std::move(response), head, keepAlive);
      co_await stream(std::move(response));
      co_return false;
    }
    const bool written = co_await writeResponse(response, request.method, in->keepAlive);
    if (written && in->bodyUnread)
      co_await lingerClose();
    co_return written && in->keepAlive;
  }

  // Writes everything; each step must make progress within the write limit.
  template <class Buffers>
  asio::awaitable<error_code> writeAll(const Buffers& buffers) {
    auto [ec, bytes] = co_await asio::async_write(
        socket_, buffers,
        [this](const error_code& error, size_t) -> size_t {
          deadline_ = Clock::now() + limits_.writeTimeout;
          return error ? 0 : size_t{1} << 20;
        },
        kNoThrow);
    deadline_ = kNever;
    co_return ec;
  }

  asio::awaitable<bool> writeResponse(const Response& response, std::string_view method,
                                      bool keepAlive) {
    const bool head = method == "HEAD";
    std::string header = serializeHead(response, {.keepAlive = keepAlive, .chunked = false});
    const bool withBody = !head && statusAllowsBody(response.status);
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(header), withBody ? asio::buffer(response.body) : asio::const_buffer()};
    const error_code ec = co_await writeAll(buffers);
    co_return !ec;
  }

  // Writes a stream's head and hands the stream to completion handlers (pumpStream): the
  // coroutines that read and answered the request end, and an idle stream holds only the
  // connection, its source, a timer wait and a read.
  asio::awaitable<void> stream(Response response) {
    streamFinisher_.emplace(response.stream);
    error_code headError;
    {
      // The connection closes when the stream ends; the handler's own fields describe it
      // meanwhile. Head and fields are freed once written: a stream may stay open for days.
      const std::string header = serializeHead(response, {.keepAlive = true, .chunked = true});
      response.headers = Headers();
      headError = co_await writeAll(asio::buffer(header));
    }
    if (headError) {
      streamFinisher_->finish({StreamEnd::Reason::kWriteFailed, describeWriteError(headError),
                               isExpectedDisconnect(headError)});
      co_return;
    }
    streaming_ = true;
    streamSource_ = std::move(response.stream);
    // The waker runs on a publisher's thread; it holds the connection only to post.
    streamSource_->start([weak = weak_from_this()] {
      if (auto connection = weak.lock()) {
        asio::post(connection->executor(), [weak] {
          if (auto woken = weak.lock())
            woken->wakeStream();
        });
      }
    });
    watchPeer();
    pumpStream();
  }

  // Pulls from the stream's source and writes what it gave as one chunk, or waits to be woken
  // (or for the time the source asked to be pulled again). Events are preferred, but every
  // pull also lets the source keep its own time.
  void pumpStream() {
    while (true) {
      if (peerClosed_) {
        endStream({StreamEnd::Reason::kPeerClosed, "", true});
        return;
      }
      woken_ = false;
      StreamPull pull = streamSource_->pull();
      if (!pull.data.empty() || pull.done) {
        writeChunk(std::move(pull));
        return;
      }
      if (woken_ || peerClosed_)
        continue;
      waitForWake(pull.wakeAt);
      return;
    }
  }

  // One chunk (and the last, empty one when the source is done) in one write.
  void writeChunk(StreamPull pull) {
    chunkData_ = std::move(pull.data);
    const auto sized =
        fmt::format_to_n(chunkSize_.data(), chunkSize_.size(), "{:x}\r\n", chunkData_.size());
    constexpr std::string_view kEnd = "\r\n";
    constexpr std::string_view kLast = "0\r\n\r\n";
    constexpr std::string_view kEndAndLast = "\r\n0\r\n\r\n";
    std::array<asio::const_buffer, 3> buffers{};
    if (chunkData_.empty()) {
      buffers[0] = asio::buffer(kLast);
    } else {
      buffers[0] = asio::buffer(chunkSize_.data(), sized.size);
      buffers[1] = asio::buffer(chunkData_);
      buffers[2] = asio::buffer(pull.done ? kEndAndLast : kEnd);
    }
    asio::async_write(
        socket_, buffers,
        [this](const error_code& error, size_t) -> size_t {
          deadline_ = Clock::now() + limits_.writeTimeout;
          return error ? 0 : size_t{1} << 20;
        },
        [self = shared_from_this(), done = pull.done, wakeAt = pull.wakeAt](const error_code& ec,
                                                                            size_t) {
          self->deadline_ = kNever;
          self->chunkData_ = std::string();  // an idle stream keeps no buffer
          if (ec) {
            self->endStream({StreamEnd::Reason::kWriteFailed, self->describeWriteError(ec),
                             isExpectedDisconnect(ec)});
          } else if (done) {
            self->endStream({StreamEnd::Reason::kDone, "", false});
          } else if (self->woken_ || self->peerClosed_) {
            self->pumpStream();
          } else {
            self->waitForWake(wakeAt);
          }
        });
  }

  // Waits for a wake-up, the peer leaving or the source's time. The timer's wait outlives the
  // pulls it does not end: most pulls ask for the same time again (the next keep-alive), and a
  // busy stream then neither cancels nor re-arms a timer per event. A wait replaced meanwhile
  // completes too; its generation tells it apart from the current one.
  void waitForWake(std::optional<Clock::time_point> wakeAt) {
    waiting_ = true;
    const Clock::time_point at = wakeAt.value_or(kNever);
    if (timerArmedAt_ == at)
      return;
    timerArmedAt_ = at;
    const uint64_t generation = ++waitGeneration_;
    wakeTimer_.expires_at(at);
    wakeTimer_.async_wait([self = shared_from_this(), generation](const error_code&) {
      if (generation != self->waitGeneration_)
        return;
      self->timerArmedAt_.reset();
      if (self->waiting_) {
        self->waiting_ = false;
        self->pumpStream();
      }
    });
  }

  // From the source's waker: pulls at once if the stream waits, or after the write under way.
  void wakeStream() {
    if (!streamSource_)
      return;
    woken_ = true;
    resumeWaitingStream();
  }

  void resumeWaitingStream() {
    if (!waiting_)
      return;
    waiting_ = false;
    pumpStream();
  }

  // Reads and discards whatever the peer sends while a stream runs; its end means the peer left.
  void watchPeer() {
    socket_.async_read_some(asio::buffer(peerSink_),
                            [self = shared_from_this()](const error_code& ec, size_t) {
                              if (!self->streamSource_)
                                return;
                              if (!ec) {
                                self->watchPeer();
                                return;
                              }
                              self->peerClosed_ = true;
                              self->resumeWaitingStream();
                            });
  }

  void endStream(const StreamEnd& end) {
    streamFinisher_->finish(end);
    // Dropped here, on this thread: a publisher's waker may hold the connection a moment longer.
    streamFinisher_.reset();
    streamSource_.reset();
    waiting_ = false;
    timerArmedAt_.reset();
    ++waitGeneration_;
    wakeTimer_.cancel();
    close();
    leave();
  }

  // A body of known length pulled from its source: written as it comes, unframed, and the
  // connection goes on once it is whole. Nothing reads the socket meanwhile (a next request may
  // be pipelined behind this one); a client that left shows as a failed write. True when the
  // connection may serve another request.
  asio::awaitable<bool> streamSized(Response response, bool head, bool keepAlive) {
    auto self = shared_from_this();
    StreamFinisher finisher(response.stream);
    const error_code headError =
        co_await writeAll(asio::buffer(serializeHead(response, {.keepAlive = keepAlive})));
    if (headError) {
      finisher.finish({StreamEnd::Reason::kWriteFailed, describeWriteError(headError),
                       isExpectedDisconnect(headError)});
      co_return false;
    }
    if (head || !statusAllowsBody(response.status)) {
      finisher.finish({StreamEnd::Reason::kDone, "", false});
      co_return keepAlive;
    }
    response.stream->start([weak = weak_from_this()] {
      if (auto connection = weak.lock()) {
        asio::post(connection->socket_.get_executor(), [connection] {
          connection->woken_ = true;
          connection->wakeTimer_.cancel();
        });
      }
    });
    uint64_t left = 0;
    {
      const std::string length(response.headers.get("Content-Length").value_or(""));
      std::from_chars(length.data(), length.data() + length.size(), left);
    }
    while (true) {
      woken_ = false;
      StreamPull pull = response.stream->pull();
      if (pull.data.size() > left) {
        finisher.finish(
            {StreamEnd::Reason::kWriteFailed, "source gave more than its length", false});
        co_return false;
      }
      left -= pull.data.size();
      if (!pull.data.empty()) {
        const error_code ec = co_await writeAll(asio::buffer(pull.data));
        if (ec) {
          finisher.finish(
              {StreamEnd::Reason::kWriteFailed, describeWriteError(ec), isExpectedDisconnect(ec)});
          co_return false;
        }
      }
      if (pull.done) {
        finisher.finish({StreamEnd::Reason::kDone, "", false});
        // A source that failed part-way ends short: only closing tells the client.
        co_return keepAlive&& left == 0;
      }
      if (woken_)
        continue;
      // The source bounds its own waits (it always wakes or ends the stream).
      wakeTimer_.expires_at(pull.wakeAt.value_or(kNever));
      co_await wakeTimer_.async_wait(kNoThrow);
    }
  }

  // A write the sweep ended for making no progress reads as aborted; say what happened.
  std::string describeWriteError(const error_code& ec) const {
    return timedOut_ ? "write stalled" : describe(ec);
  }

  // After an answer given before the body was read: reads and discards what the client still
  // sends, for a while, before closing. Closing on unread data makes the kernel reset the
  // connection, and a client that sends its whole body before reading (curl without `Expect`)
  // would lose the answer with it. Bounded in time and in bytes, well above any body a route
  // takes, so a client cannot keep the connection by sending without end; a client that stops
  // sending for a few seconds has read the answer or never will.
  asio::awaitable<void> lingerClose() {
    static constexpr auto kLingerTime = std::chrono::seconds(10);
    static constexpr auto kLingerIdle = std::chrono::seconds(5);
    static constexpr size_t kLingerBytes = size_t{64} << 20;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    const auto end = Clock::now() + kLingerTime;
    std::array<char, 64 * 1024> sink;
    for (size_t drained = 0; drained < kLingerBytes;) {
      deadline_ = std::min(end, Clock::now() + kLingerIdle);
      auto [ec, bytes] = co_await socket_.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec)
        break;
      drained += bytes;
    }
    deadline_ = kNever;
  }

  void close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Gives up the connection's place in its worker and its count in the registry, once.
  void leave() {
    if (!entry_)
      return;
    worker_.connections.erase(*std::exchange(entry_, std::nullopt));
    core_.registry.markBusy(*this);
    core_.registry.release();
  }

  tcp::socket socket_;
  ServerCore& core_;
  Worker& worker_;
  const ConnectionLimits& limits_;
  boost::beast::flat_buffer buffer_;
  asio::steady_timer wakeTimer_;
  // When the current wait ends the connection (kNever while a handler or a stream waits).
  Clock::time_point deadline_;
  bool timedOut_ = false;
  bool idle_ = false;
  size_t served_ = 0;
  bool woken_ = false;
  bool peerClosed_ = false;
  // The body of the request being served.
  Clock::time_point bodyStart_;
  uint64_t bodyBytes_ = 0;
  std::shared_ptr<Fiber> fiber_;
  std::optional<std::string> remoteAddress_;
  // The connection's place in its worker's list, until it leaves.
  std::optional<std::list<Connection*>::iterator> entry_;
  // An open stream, once its head is written: its source, the chunk being written, whether it
  // waits for a wake-up and which wait is the current one.
  bool streaming_ = false;
  std::shared_ptr<StreamSource> streamSource_;
  std::optional<StreamFinisher> streamFinisher_;
  std::string chunkData_;
  std::array<char, 20> chunkSize_{};
  bool waiting_ = false;
  std::optional<Clock::time_point> timerArmedAt_;  // the pending wait's time, if one is pending
  uint64_t waitGeneration_ = 0;
  std::array<char, 64> peerSink_{};
};

bool ConnectionRegistry::admit() {
  if (open_.fetch_add(1, std::memory_order_relaxed) < cap_)
    return true;
  std::shared_ptr<Connection> oldest;
  {
    MutexLock lock(mutex_);
    while (!idle_.empty() && !oldest) {
      oldest = idle_.front().lock();
      if (oldest)
        oldest->idleEntry.reset();
      idle_.pop_front();
    }
  }
  if (!oldest) {
    release();
    return false;
  }
  // The count stays above the cap until the idle connection has closed on its own thread.
  asio::post(oldest->executor(), [oldest] { oldest->closeIfIdle(); });
  return true;
}

void ConnectionRegistry::markIdle(const std::shared_ptr<Connection>& connection) {
  MutexLock lock(mutex_);
  if (!connection->idleEntry)
    connection->idleEntry = idle_.insert(idle_.end(), connection);
}

void ConnectionRegistry::markBusy(Connection& connection) {
  MutexLock lock(mutex_);
  if (connection.idleEntry)
    idle_.erase(*std::exchange(connection.idleEntry, std::nullopt));
}

void startConnection(tcp::socket socket, ServerCore& core, Worker& worker) {
  auto connection = std::make_shared<Connection>(std::move(socket), core, worker);
  asio::co_spawn(connection->executor(), Connection::run(connection), asio::detached);
}

void sweepConnections(Worker& worker, Clock::time_point now) {
  for (Connection* connection : worker.connections)
    connection->sweep(now);
}

}  // namespace norvel::http
