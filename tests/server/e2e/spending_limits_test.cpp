// What one account or one client address may spend, each limit set small: writes at a rate,
// upload bytes per day, registrations and logins per address, open event streams. Every refusal
// is a 429 with Retry-After that costs nothing, and another account or address goes on as before.
#include <gtest/gtest.h>

#include <thread>

#include "common/text.hpp"
#include "tests/server/e2e/api_helpers.hpp"
#include "tests/server/e2e/server_threads.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

// A refusal by a limit: 429, the text, and a Retry-After of whole seconds, at least one.
void expectLimited(const HTTPResponse& response, const std::string& error) {
  // The digits-only check rules out the date form that HTTP also allows for Retry-After. A missing
  // header becomes an empty string and fails both the emptiness check and the minimum, since atol
  // gives 0.
  EXPECT_EQ(response.status, 429) << response.body;
  EXPECT_EQ(errorOf(response), error);
  const std::string retryAfter = response.header("Retry-After").value_or("");
  EXPECT_FALSE(retryAfter.empty());
  EXPECT_EQ(retryAfter.find_first_not_of("0123456789"), std::string::npos) << retryAfter;
  EXPECT_GE(std::atol(retryAfter.c_str()), 1);
}

// Each test calls start() first, with the limits it needs; until then server_ is empty and port()
// must not be used. Limits are judged from two sides, by the replies and by the counters on the
// separate metrics port.
class SpendingLimits : public ::testing::Test {
 protected:
  // The environment is taken by value, so the metrics address can be added without touching the
  // caller's map.
  void start(Environment env) {
    metricsPort_ = freePort();
    env["METRICS_ADDR"] = "127.0.0.1:" + std::to_string(metricsPort_);
    server_.emplace(env);
    ASSERT_TRUE(server_->ready()) << server_->process().stderrText();
    // The metrics listener has a port of its own, so it is waited for separately before
    // refusalsOf() can rely on it.
    ASSERT_TRUE(waitForPort(metricsPort_));
  }

  uint16_t port() const { return server_->port(); }

  HTTPResponse call(const std::string& method, const std::string& target, const std::string& body,
                    const Account& account) const {
    return request(port(), method, target, {bearer(account), {"Content-Type", "application/json"}},
                   body);
  }

  HTTPResponse send(const Account& from, const std::string& conversationID) const {
    return call("POST", "/api/conversations/" + conversationID + "/messages",
                R"({"content":"hello"})", from);
  }

  std::string conversation(const Account& caller, const std::string& username) const {
    const HTTPResponse response =
        call("POST", "/api/conversations", R"({"username":")" + username + "\"}", caller);
    EXPECT_TRUE(response.status == 200 || response.status == 201) << response.body;
    return textOf(parsedBody(response).at("conversation").at("id"));
  }

  // Refusals counted by the metrics listener for the limit.
  std::string refusalsOf(const std::string& limit) const {
    const std::string sample = "norvel_limited_requests_total{limit=\"" + limit + "\"} ";
    for (const std::string& line : split(request(metricsPort_, "GET", "/metrics").body, "\n")) {
      if (line.starts_with(sample))
        return line.substr(sample.size());
    }
    return "<none>";
  }

  std::optional<RunningServer> server_;
  uint16_t metricsPort_ = 0;
};

// Alice's three writes are the conversation, one message and the new username. The next message
// and the upload are refused, hence a count of 2. Registering must not count as a write, or she
// would run out earlier.
TEST_F(SpendingLimits, WritesBeyondTheRateAre429ForTheirAccountOnly) {
  start({{"WRITE_RATE", "3/1h"}});
  const Account alice = registerAccount(port(), "alice");
  const Account bob = registerAccount(port(), "bob");
  const std::string id = conversation(alice, "bob");  // alice's first write
  EXPECT_EQ(send(alice, id).status, 201);
  EXPECT_EQ(call("PATCH", "/api/users/me", R"({"username":"ally"})", alice).status, 200);
  expectLimited(send(alice, id), "too many requests");
  expectLimited(postForm(port(), "/api/upload", alice, {{"file", "x", "a.txt", "text/plain"}}),
                "too many requests");
  // The refusal must come before the file is kept, not merely before the reply.
  EXPECT_TRUE(entriesOf(server_->dir() / "uploads").empty());
  // Reads, and another account's writes, go on.
  EXPECT_EQ(call("GET", "/api/conversations/" + id + "/messages", "", alice).status, 200);
  EXPECT_EQ(send(bob, id).status, 201);
  EXPECT_EQ(refusalsOf("write_rate"), "2");
  // The counter is expected to be present with 0 even though this limit has refused nothing.
  EXPECT_EQ(refusalsOf("register_rate"), "0");
}

// One file is 614400 bytes and the limit 1048576, so the first upload fits and a second would
// bring the total to 1228800. An attachment to a message draws on the same allowance as a direct
// upload.
TEST_F(SpendingLimits, UploadsBeyondTheDailyBytesAre429AndStoreNothing) {
  start({{"UPLOAD_DAILY_BYTES", "1MiB"}});
  const Account alice = registerAccount(port(), "alice");
  const Account bob = registerAccount(port(), "bob");
  const std::string file(600 * 1024, 'x');
  EXPECT_EQ(postForm(port(), "/api/upload", alice, {{"file", file, "a.txt", "text/plain"}}).status,
            201);
  expectLimited(postForm(port(), "/api/upload", alice, {{"file", file, "b.txt", "text/plain"}}),
                "upload limit reached");
  const std::string id = conversation(alice, "bob");
  expectLimited(postForm(port(), "/api/conversations/" + id + "/messages", alice,
                         {{"content", "see"}, {"attachment", file, "c.txt", "text/plain"}}),
                "upload limit reached");
  // Only a.txt is there. This has to be checked before bob's upload adds another file.
  EXPECT_EQ(entriesOf(server_->dir() / "uploads").size(), 1u);
  // Text messages are no upload.
  EXPECT_EQ(send(alice, id).status, 201);
  EXPECT_EQ(postForm(port(), "/api/upload", bob, {{"file", file, "d.txt", "text/plain"}}).status,
            201);
  EXPECT_EQ(refusalsOf("upload_daily_bytes"), "2");
}

// Registration and login share one allowance per address: one registration and two logins use up
// the three. Loopback is listed as a trusted proxy in both address families, so that
// X-Forwarded-For from the test itself is believed.
TEST_F(SpendingLimits, RegistrationsAndLoginsBeyondTheRateAre429PerClientAddress) {
  start({{"REGISTER_RATE", "3/1h"}, {"TRUSTED_PROXIES", "127.0.0.1/32, ::1"}});
  const auto attempt = [&](const std::string& path, const std::string& forwardedFor) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (!forwardedFor.empty())
      headers.emplace_back("X-Forwarded-For", forwardedFor);
    return request(port(), "POST", path, headers, R"({"account_id":"alice","password":"secret"})");
  };
  const std::string client = "203.0.113.5";
  EXPECT_EQ(attempt("/api/auth/register", client).status, 201);
  EXPECT_EQ(attempt("/api/auth/login", client).status, 200);
  EXPECT_EQ(attempt("/api/auth/login", client).status, 200);
  // A spoofed first hop changes nothing: the hop the trusted proxy added is the client.
  const long hashing = bcryptTicks(server_->process().pid());
  for (int i = 0; i < 20; ++i)
    expectLimited(attempt("/api/auth/login", "198.51.100.1, " + client), "too many requests");
  EXPECT_EQ(bcryptTicks(server_->process().pid()), hashing);
  expectLimited(attempt("/api/auth/register", client), "too many requests");
  EXPECT_EQ(attempt("/api/auth/login", "203.0.113.6").status, 200);
  // The proxy's own address (no X-Forwarded-For) is a client of its own.
  EXPECT_EQ(attempt("/api/auth/login", "").status, 200);
  // Twenty logins and one registration were refused.
  EXPECT_EQ(refusalsOf("register_rate"), "21");
}

// Two streams fill alice's cap, a third is refused while bob can still open his, and closing one
// makes room again.
TEST_F(SpendingLimits, EventStreamsBeyondTheCapAre429UntilOneCloses) {
  start({{"MAX_STREAMS_PER_ACCOUNT", "2"}, {"EVENT_STREAM_HEARTBEAT_INTERVAL", "200ms"}});
  const Account alice = registerAccount(port(), "alice");
  const Account bob = registerAccount(port(), "bob");
  const auto open = [&](const Account& account) {
    // Kept on the heap so that the caller decides how long the connection, and with it the stream,
    // lives.
    auto connection = std::make_unique<Connection>(port());
    connection->send("GET /api/events?token=" + account.token + " HTTP/1.1\r\nHost: t\r\n\r\n");
    return connection;
  };
  auto first = open(alice);
  auto second = open(alice);
  // Only the head is read, because an accepted stream has no end to wait for. The refused one
  // below is an ordinary reply and is read whole.
  ASSERT_EQ(first->readHead()->status, 200);
  ASSERT_EQ(second->readHead()->status, 200);
  auto refused = open(alice)->read();
  ASSERT_TRUE(refused);
  expectLimited(*refused, "too many event streams");
  EXPECT_EQ(open(bob)->readHead()->status, 200);

  first->close();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  // The server need not notice the close at once, so new attempts are made until one is accepted
  // or ten seconds have passed. Each attempt's connection is released at the end of its round.
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    auto again = open(alice);
    status = again->readHead()->status;
    if (status != 200)
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace norvel::testing
