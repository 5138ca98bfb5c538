#include "server/http/server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "common/work_pool.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"

namespace norvel::http {
namespace {

using testing::Connection;
using namespace std::chrono_literals;

// A stream whose frames the test pushes; it remembers how it ended.
class PushedStream : public StreamSource {
 public:
  explicit PushedStream(std::optional<std::chrono::milliseconds> tick = std::nullopt)
      : tick_(tick) {}

  void push(std::string frame) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(frame));
      wake = wake_;
    }
    if (wake)
      wake();
  }

  void start(std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    frames_.push_front("hello");
  }

  StreamPull pull() override {
    std::lock_guard lock(mutex_);
    StreamPull pull;
    for (const std::string& frame : frames_) {
      if (frame == "END") {
        pull.done = true;
        break;
      }
      pull.data += frame;
    }
    frames_.clear();
    if (tick_) {
      if (lastPull_ && std::chrono::steady_clock::now() - *lastPull_ >= *tick_)
        pull.data += "tick";
      if (!lastPull_ || !pull.data.empty())
        lastPull_ = std::chrono::steady_clock::now();
      pull.wakeAt = *lastPull_ + *tick_;
    }
    return pull;
  }

  void finish(const StreamEnd& end) override { ended_.set_value(end); }

  std::future<StreamEnd> ended() { return ended_.get_future(); }

 private:
  std::mutex mutex_;
  std::deque<std::string> frames_;
  std::function<void()> wake_;
  std::optional<std::chrono::milliseconds> tick_;
  std::optional<std::chrono::steady_clock::time_point> lastPull_;
  std::promise<StreamEnd> ended_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(Handler handler, std::function<size_t(const Request&)> bodyLimit = {},
             std::function<std::optional<FormStreaming>(const Request&)> formStreaming = {}) {
    server_ = std::make_unique<Server>(ServerOptions{
        .address = "127.0.0.1:0",
        .handler = std::move(handler),
        .bodyLimit = std::move(bodyLimit),
        .bodyTooLarge = {},
        .formStreaming = std::move(formStreaming),
        .maxHeaderBytes = 64 * 1024,
        .threads = threads_,
        .limits = limits_,
    });
    ASSERT_TRUE(server_->listen());
    thread_ = std::thread([this] { served_ = server_->serve(); });
  }

  void TearDown() override {
    if (server_)
      server_->stop();
    if (thread_.joinable())
      thread_.join();
    EXPECT_TRUE(served_.has_value());
  }

  uint16_t port() const { return server_->port(); }

  // Serves `stream` to every request and opens it on a new connection, past its first frame.
  std::unique_ptr<Connection> openStream(std::shared_ptr<PushedStream> stream) {
    start([stream](Request&) {
      Response response;
      response.headers.set("Content-Type", "text/event-stream");
      response.stream = stream;
      return response;
    });
    auto connection = std::make_unique<Connection>(port());
    connection->send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
    auto head = connection->readHead();
    EXPECT_TRUE(head);
    if (head) {
      EXPECT_EQ(head->status, 200);
      EXPECT_EQ(head->header("Transfer-Encoding"), "chunked");
      EXPECT_FALSE(head->header("Content-Length"));
    }
    EXPECT_EQ(connection->readChunk(), "hello");
    return connection;
  }

  unsigned threads_ = 4;
  ConnectionLimits limits_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Result<void> served_;
};

Response echo(Request& request) {
  Response response;
  response.headers.set("Content-Type", "text/plain");
  response.headers.set("X-Injected", "a\r\nSet-Cookie: evil");
  response.body = request.method + " " + request.path + " q=" + request.queryValue("q") +
                  " body=" + request.body;
  return response;
}

TEST_F(ServerTest, KeepsConnectionsAliveAndDecodesTargets) {
  start(echo);
  Connection connection(port());
  connection.send("GET /a%20b?q=x+y%26z HTTP/1.1\r\nHost: t\r\n\r\n");
  auto first = connection.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "GET /a b q=x y&z body=");
  EXPECT_EQ(first->header("X-Injected"), "a  Set-Cookie: evil");
  EXPECT_FALSE(first->header("Set-Cookie"));
  EXPECT_TRUE(first->header("Date"));

  connection.send(
      "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto second = connection.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /p q= body=abc");

  connection.send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n");
  auto head = connection.read(10s, /*headRequest=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), "16");  // "HEAD /h q= body="
}

TEST_F(ServerTest, AnswersOversizedAndMalformedRequestsWithoutHarmingOthers) {
  start(echo, [](const Request&) { return size_t{16}; });
  Connection bystander(port());

  struct Case {
    std::string request;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'), 413,
       "request body too large"},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" +
           std::string(32, 'x') + "\r\n0\r\n\r\n",
       413, "request body too large"},
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n", 431,
       "request headers too large"},
      {"NOT HTTP AT ALL\r\n\r\n", 400, "malformed request"},
      {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: zz\r\n\r\n", 400, "malformed request"},
  };
  for (const Case& c : cases) {
    Connection connection(port());
    connection.send(c.request);
    auto response = connection.read();
    ASSERT_TRUE(response) << c.request.substr(0, 40);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->header("Content-Type"), "application/json");
    EXPECT_EQ(response->body, "{\"error\":\"" + c.error + "\"}\n");
    EXPECT_TRUE(connection.closedByPeer());
  }

  bystander.send("GET /still-here HTTP/1.1\r\nHost: t\r\n\r\n");
  auto alive = bystander.read();
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

TEST_F(ServerTest, SendsContinueBeforeReadingAnExpectedBody) {
  start(echo);
  Connection connection(port());
  connection.send(
      "POST /up HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  auto interim = connection.readHead(2s);
  // The reader skips interim answers, so nothing arrives until the body is sent.
  EXPECT_FALSE(interim);
  connection.send("ok");
  auto response = connection.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "POST /up q= body=ok");
}

// What the handler saw of a form: read as it arrived, refused, or buffered.
Response describeForm(Request& request) {
  Response response;
  if (!request.form) {
    response.body = "buffered " + std::to_string(request.body.size());
  } else if (!*request.form) {
    response.body = "refused: " + request.form->error().message();
  } else {
    response.body = "form body=" + std::to_string(request.body.size());
    for (const auto& [name, value] : (*request.form)->values)
      response.body += " " + name + "=" + value;
    for (const FilePart& file : (*request.form)->files)
      response.body += " " + file.fileName + ":" + std::to_string(file.content->size());
  }
  return response;
}

TEST_F(ServerTest, ReadsTheFormsOfChosenRoutesAsTheyArrive) {
  testing::TempDir spill;
  start(describeForm, {}, [&spill](const Request& request) -> std::optional<FormStreaming> {
    if (request.path != "/form")
      return std::nullopt;
    return FormStreaming{spill.path().string(), MultipartLimits{}};
  });
  const std::string type = "Content-Type: multipart/form-data; boundary=b\r\n";
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\nhi\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\n" +
      std::string(200000, 'x') + "\r\n--b--\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";

  Connection connection(port());
  connection.send("POST /form HTTP/1.1\r\nHost: t\r\n" + type + length + body.substr(0, 1000));
  std::this_thread::sleep_for(50ms);
  connection.send(body.substr(1000));
  auto streamed = connection.read();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body, "form body=0 v=hi x.bin:200000");
  // The connection goes on serving; other routes buffer their bodies.
  connection.send("POST /other HTTP/1.1\r\nHost: t\r\n" + type + length + body);
  auto buffered = connection.read();
  ASSERT_TRUE(buffered);
  EXPECT_EQ(buffered->body, "buffered " + std::to_string(body.size()));

  // A form refused early is answered without reading the rest, and the connection closes.
  Connection refused(port());
  refused.send("POST /form HTTP/1.1\r\nHost: t\r\n" + type + "Content-Length: 3000000\r\n\r\n" +
               "--b\r\nContent-Disposition: form-data\r\n\r\n");
  auto answer = refused.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "refused: malformed multipart form");
  EXPECT_TRUE(refused.closedByPeer());
}

TEST_F(ServerTest, StreamsFramesAsTheyComeAndNoticesThePeerLeaving) {
  auto stream = std::make_shared<PushedStream>();
  auto ended = stream->ended();
  auto opened = openStream(stream);
  Connection& connection = *opened;

  stream->push("one");
  EXPECT_EQ(connection.readChunk(), "one");
  std::thread([stream] { stream->push("two"); }).join();
  EXPECT_EQ(connection.readChunk(), "two");

  connection.close();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  const StreamEnd end = ended.get();
  EXPECT_EQ(end.reason, StreamEnd::Reason::kPeerClosed);
  EXPECT_TRUE(end.expectedDisconnect);
}

TEST_F(ServerTest, WakesStreamsAtTheirOwnTimeAndEndsThemWhenDone) {
  auto stream = std::make_shared<PushedStream>(50ms);
  auto ended = stream->ended();
  auto opened = openStream(stream);
  Connection& connection = *opened;
  EXPECT_EQ(connection.readChunk(), "tick");
  stream->push("END");
  // The terminating chunk ends the body, then the connection closes.
  while (connection.readChunk(2s)) {
  }
  EXPECT_TRUE(connection.closedByPeer());
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get().reason, StreamEnd::Reason::kDone);
}

TEST_F(ServerTest, StopEndsOpenStreams) {
  auto stream = std::make_shared<PushedStream>();
  auto ended = stream->ended();
  auto opened = openStream(stream);
  server_->stop();
  thread_.join();
  server_.reset();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get().reason, StreamEnd::Reason::kServerStopped);
}

TEST_F(ServerTest, AHandlerWaitingForOtherThreadsLeavesItsOwnThreadServing) {
  // One I/O thread: the slow requests would hold it if waiting held a thread. Their work is held
  // on the pool until the fast request has its answer, so the fast one cannot be answered by a
  // thread that the slow ones let go of.
  threads_ = 1;
  std::mutex mutex;
  std::condition_variable changed;
  int working = 0;
  bool release = false;
  WorkPool slowWork({.name = "slow", .threads = 4});
  start([&](Request& request) {
    Response response;
    if (request.path == "/slow") {
      EXPECT_TRUE(slowWork.run(request.context, [&] {
        std::unique_lock lock(mutex);
        ++working;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return release; });
      }));
      EXPECT_TRUE(request.context.deadline());
    }
    response.body = request.path;
    return response;
  });
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Connection>(port()));
    slow.back()->send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return working == 4; }));
  }
  Connection fast(port());
  fast.send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto answer = fast.read();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "/fast");
  for (auto& connection : slow) {
    const auto done = connection->read();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "/slow");
  }
}

TEST_F(ServerTest, LogsEveryServerErrorOnceWithItsRequestLineAndCause) {
  start([](Request& request) -> Response {
    if (request.path == "/panic")
      throw std::runtime_error("out of luck");
    Response response;
    response.status = 500;
    response.body = "{}";
    if (request.path == "/caused")
      response.cause = Error("select user: disk I/O error");
    return response;
  });
  ::testing::internal::CaptureStderr();
  for (const char* target : {"/caused?token=secret", "/uncaused", "/panic"}) {
    Connection connection(port());
    connection.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto answer = connection.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("request failed status=500 method=GET path=/caused: select user: disk I/O "
                     "error\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("request failed status=500 method=GET path=/uncaused: no cause given\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("request failed status=500 method=GET path=/panic: panic: out of luck\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(ServerListen, ReportsAnAddressInUse) {
  Server first({.address = "127.0.0.1:0", .handler = echo});
  ASSERT_TRUE(first.listen());
  Server second({.address = "127.0.0.1:" + std::to_string(first.port()), .handler = echo});
  auto listened = second.listen();
  ASSERT_FALSE(listened);
  EXPECT_EQ(listened.error().message(), "listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                                            ": bind: address already in use");
}

}  // namespace
}  // namespace norvel::http
