// The metrics listener (METRICS_ADDR): Prometheus text that promtool accepts and a real
// Prometheus server scrapes, counters that move with the requests (on either database, and for
// Web Push), nothing on the public listener, no account data in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "tests/server/e2e/api_helpers.hpp"
#include "tests/server/e2e/backend_server.hpp"
#include "tests/server/e2e/live_support.hpp"
#include "tests/server/e2e/push_helpers.hpp"
#include "tests/support/mock_push_service.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

// A missing program skips the check or the test that needs it, so the suite also runs on machines
// without Prometheus.
constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kPrometheus = "/usr/bin/prometheus";

// The value of one sample in a scrape, 0 when the scrape has none.
double sampleValue(const std::string& text, const std::string& sample) {
  // The match is on the whole start of a line up to the space before the value. A labelled sample
  // must therefore be given with its labels in the order the server writes them, and a bare name
  // does not pick up a longer name or a labelled series.
  for (const std::string& line : split(text, "\n")) {
    if (line.starts_with(sample + " "))
      return std::stod(line.substr(sample.size() + 1));
  }
  // A label combination may be missing from a scrape until its first request, so reading it as 0
  // lets a before and after difference come out right.
  return 0;
}

// How much a sample grew from one scrape to the next.
double growth(const std::string& before, const std::string& after, const std::string& sample) {
  // With the missing-is-0 rule of sampleValue, a counter that first appears in the later scrape
  // grows by its full value.
  return sampleValue(after, sample) - sampleValue(before, sample);
}

// Looks for the TYPE line instead of a sample, because sampleValue gives 0 both for a missing
// sample and for a zero one. The space after the name keeps a family from matching a longer name
// that starts the same way.
bool hasFamily(const std::string& text, const std::string& family) {
  return text.find("\n# TYPE " + family + " ") != std::string::npos;
}

// promtool's verdict on a scrape; skips the test when promtool is not installed.
#define EXPECT_PROMTOOL_ACCEPTS(text, dir)                                                \
  do {                                                                                    \
    if (!std::filesystem::exists(kPromtool))                                              \
      GTEST_SKIP() << "promtool is not installed (scripts/install-deps --test)";          \
    const RunResult checked = runProgram(kPromtool, {"check", "metrics"}, {}, dir, text); \
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;                           \
  } while (false)

// Starts a server with a second listener for metrics. SetUp replaces the one of LiveServer without
// calling it, so server_ is the instance that was given METRICS_ADDR.
class Metrics : public LiveServer {
 protected:
  void SetUp() override {
    // The port has to be chosen before the server starts, because the server learns it from its
    // environment.
    metricsPort_ = freePort();
    server_ = std::make_unique<RunningServer>(
        Environment{{"METRICS_ADDR", "127.0.0.1:" + std::to_string(metricsPort_)}});
    ASSERT_TRUE(server_->ready()) << server_->process().stderrText();
    // The metrics listener is waited for separately from ready(), so that the first scrape is not
    // refused. A fatal failure here keeps the test body from running.
    ASSERT_TRUE(waitForPort(metricsPort_)) << server_->process().stderrText();
  }

  // Sends no token: the metrics listener is expected to answer without a login.
  HTTPResponse scrape() const { return request(metricsPort_, "GET", "/metrics"); }

  uint16_t metricsPort_ = 0;
};

TEST_F(Metrics, ServesPrometheusTextThatMovesWithTheRequests) {
  const Account alice = registerUser("alice");
  // The samples are told apart by route and status class. The duration count carries no class, so
  // it takes in successful and refused requests alike.
  const std::string ok = R"(norvel_http_requests_total{route="/api/users/me",class="2xx"})";
  const std::string refused = R"(norvel_http_requests_total{route="/api/users/me",class="4xx"})";
  const std::string timed = R"(norvel_http_request_duration_seconds_count{route="/api/users/me"})";

  // The baseline is taken after the registration, so the differences below come from the requests
  // that follow.
  const HTTPResponse before = scrape();
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Three accepted calls and two refused ones should move the 2xx counter by 3, the 4xx counter by
  // 2 and the duration count by 3 + 2 = 5.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("GET", "/api/users/me", "", alice.token).status, 200);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("GET", "/api/users/me", "", "not-a-token").status, 401);
  // A kept-alive connection stays open while the scrape is taken.
  Connection held(port());
  // Reading the answer proves that the server has taken up the connection. The object lives to the
  // end of the test, so the connection is still open at the scrape.
  held.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(held.read());
  const HTTPResponse after = scrape();
  EXPECT_EQ(sampleValue(after.body, ok) - sampleValue(before.body, ok), 3);
  EXPECT_EQ(sampleValue(after.body, refused) - sampleValue(before.body, refused), 2);
  EXPECT_EQ(sampleValue(after.body, timed) - sampleValue(before.body, timed), 5);
  // An absolute value, not a difference: the one registration of this fresh server happened before
  // the first scrape.
  EXPECT_EQ(sampleValue(after.body,
                        R"(norvel_http_requests_total{route="/api/auth/register",class="2xx"})"),
            1);
  // A lower bound, since connections other than the held one may be open at the same moment.
  EXPECT_GE(sampleValue(after.body, "norvel_http_open_connections"), 1);
  // These are searched as line starts, so labelled samples are found too. hasFamily would not do
  // for the buckets, because the TYPE line of a histogram carries the name without the _bucket
  // suffix.
  for (const char* family :
       {"norvel_event_streams_open", "norvel_events_delivered_total", "norvel_events_dropped_total",
        "norvel_http_request_duration_seconds_bucket"}) {
    EXPECT_NE(after.body.find(std::string("\n") + family), std::string::npos) << family;
  }
  // Labels name routes and classes only.
  EXPECT_EQ(after.body.find(alice.token), std::string::npos);
  EXPECT_EQ(after.body.find("alice"), std::string::npos);
  EXPECT_EQ(after.body.find("not-a-token"), std::string::npos);

  // The macro stands last because GTEST_SKIP returns from the test when promtool is absent, and
  // checks after it would not run. Failures recorded earlier still fail the test.
  EXPECT_PROMTOOL_ACCEPTS(after.body, server_->dir());
}

// The two listeners share no routes: each answers 404 for the path of the other. On the metrics
// listener a wrong method on the right path is 405, so the path is known there and just the method
// is refused.
TEST_F(Metrics, StayOffThePublicListenerAndAnswerOnlyTheirPath) {
  EXPECT_EQ(call("GET", "/metrics").status, 404);
  EXPECT_EQ(request(metricsPort_, "GET", "/api/users/me").status, 404);
  EXPECT_EQ(request(metricsPort_, "POST", "/metrics").status, 405);
}

TEST_F(Metrics, ARealPrometheusScrapesThemAndAnswersAQuery) {
  if (!std::filesystem::exists(kPrometheus))
    GTEST_SKIP() << "prometheus is not installed (scripts/install-deps --test)";
  const Account alice = registerUser("alice");
  // These four requests are finished before Prometheus starts, and no more follow. Its first
  // scrape therefore already holds the final value, the 4 expected at the end.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(call("GET", "/api/users/me", "", alice.token).status, 200);

  // Declared before the child process and so destroyed after it: the directory outlives the
  // Prometheus that keeps its data there.
  TempDir dir;
  const uint16_t webPort = freePort();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Prometheus reads it. The interval of one second replaces the default of one minute, which
  // would outlast the 30 seconds allowed for the query below.
  std::ofstream(dir.path() / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
         "scrape_configs:\n  - job_name: norvel\n    static_configs:\n"
         "      - targets: ['127.0.0.1:"
      << metricsPort_ << "']\n";
  ChildProcess prometheus(kPrometheus,
                          {"--config.file=" + (dir.path() / "prometheus.yml").string(),
                           "--storage.tsdb.path=" + (dir.path() / "data").string(),
                           "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                          {}, dir.path());
  ASSERT_TRUE(waitForPort(webPort, 30s)) << prometheus.stderrText();

  // The percent-encoded form of norvel_http_requests_total{route="/api/users/me",class="2xx"}, as
  // the braces, quotes and other reserved characters cannot stand as they are in the query.
  const std::string query =
      "/api/v1/query?query=norvel_http_requests_total%7Broute%3D%22%2Fapi%2Fusers%2Fme%22%2C"
      "class%3D%222xx%22%7D";
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Prometheus listens before it has scraped anything, and until then the query succeeds with an
  // empty result. The word "value" appears once a sample has arrived. After the deadline the last
  // answer is checked as it is, and an empty result fails on its size.
  while (std::chrono::steady_clock::now() < deadline) {
    const HTTPResponse response = request(webPort, "GET", query);
    answer = response.body;
    if (response.status == 200 && answer.find("\"value\"") != std::string::npos)
      break;
    std::this_thread::sleep_for(200ms);
  }
  const boost::json::value parsed = boost::json::parse(answer);
  ASSERT_EQ(parsed.at("status").as_string(), "success") << answer;
  const auto& results = parsed.at("data").at("result").as_array();
  // The selector fixes both labels and there is one target, so exactly one series may match.
  ASSERT_EQ(results.size(), 1u) << answer;
  EXPECT_EQ(results[0].at("metric").at("job").as_string(), "norvel");
  // An instant value is a pair of timestamp and sample, and Prometheus writes the sample as a
  // string, hence "4" and not a number.
  EXPECT_EQ(results[0].at("value").as_array()[1].as_string(), "4");
}

// The server on either database, with metrics on and a login slowed after one failure.
class WorkMetrics : public BackendTest {
 protected:
  // The first failed login is free and the next is slowed. A delay of one millisecond lets the
  // slowed login be counted without holding up the test.
  Environment extraSettings() const override {
    return {{"METRICS_ADDR", "127.0.0.1:" + std::to_string(metricsPort_)},
            {"LOGIN_FREE_FAILURES", "1"},
            {"LOGIN_FIRST_DELAY", "1ms"},
            {"LOGIN_MAX_DELAY", "1ms"}};
  }

  // EXPECT is used because the fatal ASSERT macros need a function that returns void.
  std::string scrape() const {
    const HTTPResponse response = request(metricsPort_, "GET", "/metrics");
    EXPECT_EQ(response.status, 200);
    return response.body;
  }

  // The password is put into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  int login(const std::string& password) const {
    return call("POST", "/api/auth/login",
                R"({"account_id":"alice","password":")" + password + "\"}")
        .status;
  }

  // Initialised when the fixture is constructed, so that extraSettings can already pass it to the
  // server.
  const uint16_t metricsPort_ = freePort();
};

TEST_P(WorkMetrics, QueuesHashingLoginsAndUploadsMoveWithTheRequests) {
  ASSERT_TRUE(waitForPort(metricsPort_)) << server_->process().stderrText();
  const std::string before = scrape();
  // Here registerUser returns the bare token; it is wrapped in an Account because postForm takes
  // one.
  const Account alice{registerUser("alice"), ""};
  registerUser("bob");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(login("secret"), 200);
  // One failure is free; the attempt after it is slowed.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(login("wrong"), 401);
  // With the attachment of four bytes below, this gives the 1000 + 4 expected of the upload
  // counter.
  const std::string file(1000, 'x');
  ASSERT_EQ(
      postForm(port(), "/api/upload", alice, {{"file", file, "notes.txt", "text/plain"}}).status,
      201);
  const HTTPResponse started =
      call("POST", "/api/conversations", R"({"username":"bob"})", alice.token);
  ASSERT_EQ(started.status, 201) << started.body;
  // The path needs the ID the server gave the new conversation.
  const std::string messages =
      "/api/conversations/" + std::string(parsed(started).at("conversation").at("id").as_string()) +
      "/messages";
  ASSERT_EQ(
      postForm(port(), messages, alice, {{"attachment", "tiny", "one.png", "image/png"}}).status,
      201);
  constexpr int kTextMessages = 5;
  for (int i = 0; i < kTextMessages; ++i)
    ASSERT_EQ(call("POST", messages, R"({"content":"hello"})", alice.token).status, 201);
  const std::string after = scrape();

  // Two registrations and five logins each hash or check one password.
  EXPECT_EQ(growth(before, after, "norvel_password_hashing_started_total"), 7);
  EXPECT_EQ(growth(before, after, "norvel_logins_slowed_total"), 1);
  // Just the file contents count, not the multipart framing around them.
  EXPECT_EQ(growth(before, after, "norvel_upload_bytes_total"), 1000 + 4);
  // Presence is all that is checked, because waits and queue lengths depend on timing.
  for (const char* family :
       {"norvel_password_hashing_queued", "norvel_password_hashing_waits_total",
        "norvel_password_hashing_wait_seconds_total", "norvel_password_hashing_refused_total",
        "norvel_push_sent_total", "norvel_push_failed_total", "norvel_push_dropped_total"}) {
    EXPECT_TRUE(hasFamily(after, family)) << family;
  }
  // Each database shows its own queue, and only its own.
  if (GetParam() == Backend::kSQLite) {
    // Two registrations and five text messages make at least 7 writes; other requests may add
    // more. Several writes can share one batch, so the number of batches is only known to be at
    // least one.
    EXPECT_GE(growth(before, after, "norvel_sqlite_write_batch_size_sum"), 2 + kTextMessages);
    EXPECT_GE(growth(before, after, "norvel_sqlite_write_batch_size_count"), 1);
    // The requests were answered before the scrape, so no write of theirs should still be waiting.
    EXPECT_EQ(sampleValue(after, "norvel_sqlite_writer_queued"), 0);
    EXPECT_FALSE(hasFamily(after, "norvel_postgres_operations_started_total"));
  } else {
    // The same lower bound of 2 + 5 = 7 as for SQLite, counted in operations.
    EXPECT_GE(growth(before, after, "norvel_postgres_operations_started_total"), 2 + kTextMessages);
    for (const char* family :
         {"norvel_postgres_operations_queued", "norvel_postgres_operations_waits_total",
          "norvel_postgres_operations_wait_seconds_total",
          "norvel_postgres_operations_refused_total"}) {
      EXPECT_TRUE(hasFamily(after, family)) << family;
    }
    EXPECT_FALSE(hasFamily(after, "norvel_sqlite_writer_queued"));
  }
  EXPECT_EQ(after.find(alice.token), std::string::npos);
  EXPECT_EQ(after.find("alice"), std::string::npos);
  EXPECT_PROMTOOL_ACCEPTS(after, server_->dir());
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkMetrics,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgres), BackendName());

// A new message for a recipient with two browsers: one push service accepts the push, the other
// reports its subscription gone.
TEST(PushMetrics, CountWhatThePushServiceAcceptedAndWhatFailed) {
  const VAPIDKeys keys = generateKeys();
  MockPushService mock;
  ASSERT_TRUE(mock.ready());
  const uint16_t metricsPort = freePort();
  Environment env = pushEnvironment(keys);
  // The pushes go to the mock running beside this test, so the server is told to accept plain HTTP
  // and private addresses as endpoints.
  env["WEB_PUSH_TEST_ALLOW_HTTP"] = "1";
  env["WEB_PUSH_ALLOW_PRIVATE_NETWORKS"] = "1";
  env["METRICS_ADDR"] = "127.0.0.1:" + std::to_string(metricsPort);
  RunningServer server(env);
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  ASSERT_TRUE(waitForPort(metricsPort)) << server.process().stderrText();

  const Account alice = registerAccount(server.port(), "alice");
  const Account bob = registerAccount(server.port(), "bob");
  // Both subscriptions belong to bob, so one message to him causes two pushes: the mock answers
  // 201 to one and 410 to the other. Saving a subscription gives 201 in both cases, as the status
  // is for the later push.
  for (int status : {201, 410}) {
    const MockSubscription browser = mock.subscribe(status);
    const HTTPResponse saved =
        request(server.port(), "POST", "/api/push/subscriptions",
                {bearer(bob), {"Content-Type", "application/json"}},
                boost::json::serialize(boost::json::object{
                    {"endpoint", browser.endpoint},
                    {"keys", {{"p256dh", browser.p256dh}, {"auth", browser.auth}}}}));
    ASSERT_EQ(saved.status, 201) << saved.body;
  }
  const HTTPResponse started =
      request(server.port(), "POST", "/api/conversations",
              {bearer(alice), {"Content-Type", "application/json"}}, R"({"username":"bob"})");
  ASSERT_EQ(started.status, 201) << started.body;
  const HTTPResponse sent = request(
      server.port(), "POST",
      "/api/conversations/" + textOf(parsedBody(started).at("conversation").at("id")) + "/messages",
      {bearer(alice), {"Content-Type", "application/json"}}, R"({"content":"hi"})");
  ASSERT_EQ(sent.status, 201) << sent.body;

  // The push goes out in the background: wait for both outcomes to be counted.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The body runs at least once, so text holds a scrape whatever the clock says. The sum is
  // awaited because the two pushes may finish in either order; after a timeout the checks below
  // fail and print the last scrape.
  do {
    text = request(metricsPort, "GET", "/metrics").body;
    if (sampleValue(text, "norvel_push_sent_total") +
            sampleValue(text, "norvel_push_failed_total") >=
        2)
      break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(sampleValue(text, "norvel_push_sent_total"), 1) << text;
  EXPECT_EQ(sampleValue(text, "norvel_push_failed_total"), 1) << text;
  // A push the service refuses counts as failed, not as dropped.
  EXPECT_EQ(sampleValue(text, "norvel_push_dropped_total"), 0) << text;
  EXPECT_PROMTOOL_ACCEPTS(text, server.dir());
}

}  // namespace
}  // namespace norvel::testing
