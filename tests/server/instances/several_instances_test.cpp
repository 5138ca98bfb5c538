// Three real server instances on one PostgreSQL database with EVENT_FANOUT=postgres, behind
// nginx as a round-robin load balancer: events and watcher presence reach every instance, an
// instance that dies or a listener connection that is cut loses nothing for the others, and
// streams that reconnect with replay get exactly what they missed.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "tests/server/e2e/backend_server.hpp"
#include "tests/server/e2e/live_support.hpp"
#include "tests/server/instances/load_balancer.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sse_client.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

using Headers = std::vector<std::pair<std::string, std::string>>;

class SeveralInstances : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(const Environment& extra = {}) {
    const char* serverDSN = std::getenv("NORVEL_TEST_POSTGRES_DSN");
    if (serverDSN == nullptr || *serverDSN == '\0')
      GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
    serverDSN_ = serverDSN;
    schema_.emplace(serverDSN_);
    std::vector<uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
      Environment env{{"DB_DRIVER", "postgres"},
                      {"POSTGRES_DSN", schema_->dsn()},
                      {"EVENT_FANOUT", "postgres"},
                      {"EVENT_STREAM_HEARTBEAT_INTERVAL", "1s"}};
      for (const auto& [name, value] : extra)
        env[name] = value;
      instances_.push_back(std::make_unique<RunningServer>(env));
      ASSERT_TRUE(instances_.back()->ready()) << instances_.back()->process().stderrText();
      ports.push_back(instances_.back()->port());
    }
    balancer_.emplace(ports);
    ASSERT_TRUE(balancer_->ready()) << balancer_->errorLog();
  }

  uint16_t port(size_t instance) const { return instances_.at(instance)->port(); }
  uint16_t balanced() const { return balancer_->port(); }

  static HTTPResponse call(uint16_t port, const std::string& method, const std::string& target,
                           const std::string& body = "", const std::string& token = "") {
    Headers headers;
    if (!token.empty())
      headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty())
      headers.emplace_back("Content-Type", "application/json");
    return request(port, method, target, headers, body);
  }

  Account registerUser(const std::string& accountID) {
    const HTTPResponse response =
        call(balanced(), "POST", "/api/auth/register",
             R"({"account_id":")" + accountID + R"(","password":"secret"})");
    EXPECT_EQ(response.status, 201) << response.body;
    const auto body = boost::json::parse(response.body);
    return {std::string(body.at("token").as_string()),
            std::string(body.at("user").at("id").as_string())};
  }

  std::string conversationWith(const Account& caller, const std::string& username) {
    const HTTPResponse response = call(balanced(), "POST", "/api/conversations",
                                       R"({"username":")" + username + "\"}", caller.token);
    EXPECT_TRUE(response.status == 200 || response.status == 201) << response.body;
    return std::string(boost::json::parse(response.body).at("conversation").at("id").as_string());
  }

  static void send(uint16_t port, const Account& from, const std::string& conversationID,
                   const std::string& text) {
    const HTTPResponse created =
        call(port, "POST", "/api/conversations/" + conversationID + "/messages",
             R"({"content":")" + text + "\"}", from.token);
    ASSERT_EQ(created.status, 201) << created.body;
  }

  // An open stream on `port`, its "connected" comment read (and, with replay, the ID it starts
  // after).
  static std::unique_ptr<SSEStream> openStream(uint16_t port, const Account& account,
                                               const std::string& query = "",
                                               const Headers& headers = {}) {
    auto stream =
        std::make_unique<SSEStream>(port, "/api/events?token=" + account.token + query, headers);
    EXPECT_EQ(stream->head().status, 200);
    auto first = stream->nextFrame();
    EXPECT_TRUE(first && first->text == ": connected") << (first ? first->text : "nothing");
    return stream;
  }

  static std::unique_ptr<SSEStream> openReplay(uint16_t port, const Account& account) {
    auto stream = openStream(port, account, "&replay=1");
    auto start = stream->nextFrame();
    EXPECT_TRUE(start && start->text.starts_with("id: "));
    return stream;
  }

  // The contents of the next `count` "message.new" events (other events skipped).
  static std::vector<std::string> messages(SSEStream& stream, size_t count,
                                           std::chrono::milliseconds patience = 30s) {
    std::vector<std::string> contents;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (contents.size() < count && std::chrono::steady_clock::now() < deadline) {
      auto frame = stream.nextEvent(1s);
      if (!frame || frame->event() != "message.new")
        continue;
      contents.emplace_back(
          boost::json::parse(frame->data()).at("data").at("content").as_string().c_str());
    }
    return contents;
  }

  // Waits for a "presence.updated" event of `user` with `online`.
  static bool sawPresence(SSEStream& stream, const Account& user, bool online,
                          std::chrono::milliseconds patience = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = stream.nextEvent(1s);
      if (!frame || frame->event() != "presence.updated")
        continue;
      const auto data = boost::json::parse(frame->data()).at("data");
      if (data.at("user_id").as_string() == user.id && data.at("online").as_bool() == online)
        return true;
    }
    return false;
  }

  // Whether the conversation, read through `port`, shows the other side's watcher as `online`
  // within a few seconds.
  bool onlineSeenSoonThrough(uint16_t port, const Account& viewer,
                             const std::string& conversationID, bool online) {
    for (int i = 0; i < 100; ++i) {
      const HTTPResponse detail =
          call(port, "GET", "/api/conversations/" + conversationID, "", viewer.token);
      if (boost::json::parse(detail.body).at("watcher_presence").at("online").as_bool() == online)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Runs SQL on the test server (its own session, outside the instances' schema).
  void runSQL(const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(serverDSN_.c_str()),
                                                            PQfinish);
    ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                         PQclear);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection.get());
  }

  std::string serverDSN_;
  std::optional<ScratchSchema> schema_;
  std::vector<std::unique_ptr<RunningServer>> instances_;
  std::optional<LoadBalancer> balancer_;
};

// "b-1", "b-2", ... in order for each prefix, and `perPrefix` of each.
void expectInOrder(const std::vector<std::string>& contents,
                   const std::vector<std::string>& prefixes, int perPrefix) {
  std::map<std::string, int> next;
  for (const std::string& content : contents) {
    const std::string prefix = content.substr(0, content.find('-'));
    EXPECT_EQ(content, prefix + "-" + std::to_string(++next[prefix]));
  }
  for (const std::string& prefix : prefixes)
    EXPECT_EQ(next[prefix], perPrefix) << prefix;
}

TEST_F(SeveralInstances, AStreamOnOneInstanceGetsEveryMessageSentThroughTheOthersInOrder) {
  const Account alice = registerUser("alice");
  const Account bob = registerUser("bob");
  const Account carol = registerUser("carol");
  const std::string withBob = conversationWith(alice, "bob");
  const std::string withCarol = conversationWith(alice, "carol");
  auto stream = openReplay(port(0), alice);
  auto bobs = openReplay(port(1), bob);

  constexpr int kEach = 500;
  std::thread viaB([&] {
    for (int i = 1; i <= kEach; ++i)
      send(port(1), bob, withBob, "b-" + std::to_string(i));
  });
  std::thread viaC([&] {
    for (int i = 1; i <= kEach; ++i)
      send(port(2), carol, withCarol, "c-" + std::to_string(i));
  });
  viaB.join();
  viaC.join();

  expectInOrder(messages(*stream, 2 * kEach, 60s), {"b", "c"}, kEach);
  expectInOrder(messages(*bobs, kEach, 60s), {"b"}, kEach);
  EXPECT_TRUE(stream->quietFor(500ms));
}

TEST_F(SeveralInstances, AWatcherOnOneInstanceIsSeenOnlineAndOfflineThroughTheOthers) {
  const Account alice = registerUser("alice");
  const Account bob = registerUser("bob");
  const std::string id = conversationWith(alice, "bob");
  auto bobStream = openStream(port(2), bob);

  auto watcher = openStream(port(0), alice, "&client_kind=watcher&watcher_session_id=w1");
  EXPECT_TRUE(sawPresence(*bobStream, alice, true));
  EXPECT_TRUE(onlineSeenSoonThrough(port(1), bob, id, true));
  // A heartbeat through another instance renews the session where it is held.
  EXPECT_EQ(call(port(1), "POST", "/api/watchers/heartbeat", R"({"session_id":"w1"})", alice.token)
                .status,
            204);

  watcher->close();
  EXPECT_TRUE(sawPresence(*bobStream, alice, false));
  EXPECT_TRUE(onlineSeenSoonThrough(port(1), bob, id, false));
}

// Watcher sessions live 10 seconds without a heartbeat.
class SeveralInstancesShortSessions : public SeveralInstances {
 protected:
  void SetUp() override { start({{"WATCHER_PRESENCE_TTL", "10s"}}); }
};

TEST_F(SeveralInstancesShortSessions,
       KillingOneInstanceLosesNothingForTheOthersAndEndsItsWatchers) {
  const Account alice = registerUser("alice");
  const Account bob = registerUser("bob");
  const std::string id = conversationWith(alice, "bob");
  auto onA = openReplay(port(0), alice);
  auto onB = openReplay(port(1), bob);
  auto presenceOnA = openStream(port(0), bob);
  auto watcherOnC = openStream(port(2), alice, "&client_kind=watcher&watcher_session_id=w1");
  ASSERT_TRUE(sawPresence(*presenceOnA, alice, true));
  ASSERT_TRUE(onlineSeenSoonThrough(port(0), bob, id, true));  // the other instances know

  send(balanced(), bob, id, "m-1");
  instances_[2]->process().kill();
  for (int i = 2; i <= 30; ++i)
    send(balanced(), bob, id, "m-" + std::to_string(i));
  expectInOrder(messages(*onA, 30), {"m"}, 30);
  expectInOrder(messages(*onB, 30), {"m"}, 30);
  // The dead instance's watcher expires with its session (no heartbeats come).
  EXPECT_TRUE(sawPresence(*presenceOnA, alice, false, 60s));
}

TEST_F(SeveralInstances, EventsCommittedWhileTheListenerIsCutStillArrive) {
  const Account alice = registerUser("alice");
  const Account bob = registerUser("bob");
  const std::string id = conversationWith(alice, "bob");
  auto stream = openReplay(port(0), alice);
  send(port(1), bob, id, "m-1");
  ASSERT_EQ(messages(*stream, 1), std::vector<std::string>{"m-1"});

  runSQL("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query ILIKE 'LISTEN%'");
  for (int i = 2; i <= 20; ++i)
    send(port(1), bob, id, "m-" + std::to_string(i));
  auto rest = messages(*stream, 19);
  rest.insert(rest.begin(), "m-1");
  expectInOrder(rest, {"m"}, 20);
}

class SeveralInstancesShortReplay : public SeveralInstances {
 protected:
  void SetUp() override { start({{"EVENT_REPLAY_LIMIT", "20"}}); }
};

TEST_F(SeveralInstancesShortReplay, AReconnectAnywhereGetsExactlyTheMissedEventsOrResync) {
  const Account alice = registerUser("alice");
  const Account bob = registerUser("bob");
  const std::string id = conversationWith(alice, "bob");
  auto stream = openReplay(port(0), alice);
  send(port(1), bob, id, "m-1");
  auto first = stream->nextEvent();
  ASSERT_TRUE(first);
  const std::string firstID = first->id();
  stream->close();  // forced away

  for (int i = 2; i <= 6; ++i)
    send(balanced(), bob, id, "m-" + std::to_string(i));
  for (size_t instance = 0; instance < 3; ++instance) {
    auto again = openStream(port(instance), alice, "&replay=1", {{"Last-Event-ID", firstID}});
    auto missed = messages(*again, 5);
    missed.insert(missed.begin(), "m-1");
    expectInOrder(missed, {"m"}, 6);
    EXPECT_TRUE(again->quietFor(300ms)) << "instance " << instance;
  }

  for (int i = 7; i <= 30; ++i)  // the log keeps 20: the first events are gone
    send(balanced(), bob, id, "m-" + std::to_string(i));
  auto late = openStream(balanced(), alice, "&replay=1", {{"Last-Event-ID", firstID}});
  auto frame = late->nextEvent();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->event(), "resync");
  EXPECT_EQ(frame->data(), R"({"data":null,"type":"resync"})");
}

}  // namespace
}  // namespace norvel::testing
