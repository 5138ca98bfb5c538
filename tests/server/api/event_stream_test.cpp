// Event streams served in-process over real HTTP on loopback with a real SQLite store, so the
// test can look into the hub: what a departed client leaves behind, and what a stalled one costs
// the publishers and the other streams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/api/router.hpp"
#include "server/http/server.hpp"
#include "server/store/open.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sse_client.hpp"

namespace norvel::api {
namespace {

using namespace std::chrono_literals;
using testing::SSEStream;

// The text of a JSON string member in a flat answer (IDs and tokens need no unescaping).
std::string member(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const size_t start = json.find(marker) + marker.size();
  return json.substr(start, json.find('"', start) - start);
}

class InProcessStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::openSQLiteStore(Context(), (dir_.path() / "norvel.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    server_ = std::make_unique<http::Server>(http::ServerOptions{
        .address = "127.0.0.1:0",
        .handler = makeRouter({.store = store_,
                               .corsAllowedOrigins = {"*"},
                               .uploadDir = (dir_.path() / "uploads").string(),
                               .hub = hub_}),
        .threads = 4,
    });
    ASSERT_TRUE(server_->listen());
    thread_ = std::thread([this] { (void)server_->serve(); });
  }

  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  uint16_t port() const { return server_->port(); }

  // Registers the account; returns its token.
  std::string registerUser(const std::string& name) {
    const auto response =
        testing::request(port(), "POST", "/api/auth/register", {},
                         R"({"account_id":")" + name + R"(","password":"secret"})");
    EXPECT_EQ(response.status, 201);
    return member(response.body, "token");
  }

  std::string startConversation(const std::string& token, const std::string& username) {
    const auto response = testing::request(port(), "POST", "/api/conversations",
                                           {{"Authorization", "Bearer " + token}},
                                           R"({"username":")" + username + "\"}");
    EXPECT_EQ(response.status, 201);
    return member(response.body, "id");
  }

  // Waits up to a second for the hub to hold `count` clients.
  bool clientsBecome(size_t count) {
    for (int i = 0; i < 100 && hub_->clientCount() != count; ++i)
      std::this_thread::sleep_for(10ms);
    return hub_->clientCount() == count;
  }

  testing::TempDir dir_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<realtime::Hub> hub_ = std::make_shared<realtime::Hub>();
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

TEST_F(InProcessStreams, AClientThatGoesAwayMidStreamLeavesNothingRegistered) {
  const std::string alice = registerUser("alice");
  const std::string quon = registerUser("quon");
  const std::string id = startConversation(alice, "quon");
  auto web = std::make_unique<SSEStream>(port(), "/api/events?token=" + alice);
  auto watcher = std::make_unique<SSEStream>(
      port(), "/api/events?client_kind=watcher&watcher_session_id=w&token=" + quon);
  ASSERT_TRUE(web->open() && watcher->open());
  ASSERT_TRUE(clientsBecome(2));
  ASSERT_TRUE(web->nextEvent());  // quon came online

  // Events keep flowing while the watcher leaves.
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    while (!stop) {
      (void)hub_->broadcastToConversation(id, {"message.new", R"({"n":1})"});
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(watcher->nextEvent());
  watcher->close();
  EXPECT_TRUE(clientsBecome(1));
  stop = true;
  publisher.join();
  // Its last session gone, quon is announced offline on the remaining stream.
  bool offline = false;
  while (auto frame = web->nextEvent(1s)) {
    if (frame->event() == "presence.updated") {
      EXPECT_NE(frame->data().find("\"online\":false"), std::string::npos);
      offline = true;
      break;
    }
  }
  EXPECT_TRUE(offline);
  web->close();
  EXPECT_TRUE(clientsBecome(0));
  EXPECT_EQ(hub_->followerCount(id), 0u);
}

// A connection whose client reads the response head and then nothing more, with a small
// receive buffer so that the server's writes soon stall.
class StalledClient {
 public:
  StalledClient(uint16_t port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    connected_ = connected_ && ::send(fd_, head.data(), head.size(), 0) == ssize_t(head.size());
  }
  ~StalledClient() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(InProcessStreams, AStalledReaderLosesEventsBeyondItsQueueButBlocksNobody) {
  const std::string alice = registerUser("alice");
  const std::string quon = registerUser("quon");
  const std::string id = startConversation(alice, "quon");
  StalledClient stalled(port(), "/api/events?token=" + quon);
  ASSERT_TRUE(stalled.connected());
  SSEStream reader(port(), "/api/events?token=" + alice);
  ASSERT_TRUE(reader.open());
  ASSERT_TRUE(clientsBecome(2));

  // Frames of 64 KiB: a few megabytes fill the stalled connection's buffers.
  const std::string padding(64 * 1024, 'x');
  constexpr int kEvents = 256;
  std::mutex mutex;
  std::condition_variable arrived;
  int received = 0;
  bool intact = true;
  std::thread reading([&] {
    for (int i = 0; i < kEvents; ++i) {
      auto frame = reader.nextEvent(10s);
      std::lock_guard lock(mutex);
      if (!frame || frame->data().find("\"n\":" + std::to_string(i) + ",") == std::string::npos)
        intact = false;
      ++received;
      arrived.notify_all();
      if (!frame)
        return;
    }
  });

  size_t dropped = 0;
  for (int i = 0; i < kEvents; ++i) {
    auto sent = hub_->broadcastToConversation(
        id, {"message.new", "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + padding + "\"}"});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->delivered + sent->dropped, 2u);
    dropped += sent->dropped;
    // The reader keeps up; the publisher waits for it here, never for the stalled stream.
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return received > i; });
  }
  reading.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(received, kEvents);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(hub_->clientCount(), 2u);  // a slow stream is not disconnected
}

// The hub looks for a line break once per event; every stream the event reaches ends there
// rather than send a frame the client would split in two.
TEST_F(InProcessStreams, AnEventWhoseDataBreaksALineEndsTheStreamsItReaches) {
  const std::string alice = registerUser("alice");
  registerUser("quon");
  const std::string id = startConversation(alice, "quon");
  SSEStream reader(port(), "/api/events?token=" + alice);
  ASSERT_TRUE(reader.open());
  ASSERT_TRUE(clientsBecome(1));

  ASSERT_TRUE(hub_->broadcastToConversation(id, {"message.new", "{\"n\":1}"}));
  auto first = reader.nextEvent(10s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->data().find("\"n\":1"), std::string::npos);

  ASSERT_TRUE(hub_->broadcastToConversation(id, {"message.new", "{\"n\":\"2\n3\"}"}));
  EXPECT_FALSE(reader.nextEvent(10s));
  EXPECT_TRUE(clientsBecome(0));
}

}  // namespace
}  // namespace norvel::api
