// The metrics listener (METRICS_ADDR): Prometheus text that promtool accepts and a real
// Prometheus server scrapes, counters that move with the requests, nothing on the public
// listener, no account data in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "tests/server/e2e/live_support.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kPrometheus = "/usr/bin/prometheus";

class Metrics : public LiveServer {
 protected:
  void SetUp() override {
    metricsPort_ = freePort();
    server_ = std::make_unique<RunningServer>(
        Environment{{"METRICS_ADDR", "127.0.0.1:" + std::to_string(metricsPort_)}});
    ASSERT_TRUE(server_->ready()) << server_->process().stderrText();
    ASSERT_TRUE(waitForPort(metricsPort_)) << server_->process().stderrText();
  }

  HTTPResponse scrape() const { return request(metricsPort_, "GET", "/metrics"); }

  // The value of one sample in a scrape, 0 when the scrape has none.
  static double sampleValue(const std::string& text, const std::string& sample) {
    for (const std::string& line : split(text, "\n")) {
      if (line.starts_with(sample + " "))
        return std::stod(line.substr(sample.size() + 1));
    }
    return 0;
  }

  uint16_t metricsPort_ = 0;
};

TEST_F(Metrics, ServesPrometheusTextThatMovesWithTheRequests) {
  const Account alice = registerUser("alice");
  const std::string ok = R"(norvel_http_requests_total{route="/api/users/me",class="2xx"})";
  const std::string refused = R"(norvel_http_requests_total{route="/api/users/me",class="4xx"})";
  const std::string timed = R"(norvel_http_request_duration_seconds_count{route="/api/users/me"})";

  const HTTPResponse before = scrape();
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("GET", "/api/users/me", "", alice.token).status, 200);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("GET", "/api/users/me", "", "not-a-token").status, 401);
  // A kept-alive connection stays open while the scrape is taken.
  Connection held(port());
  held.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(held.read());
  const HTTPResponse after = scrape();
  EXPECT_EQ(sampleValue(after.body, ok) - sampleValue(before.body, ok), 3);
  EXPECT_EQ(sampleValue(after.body, refused) - sampleValue(before.body, refused), 2);
  EXPECT_EQ(sampleValue(after.body, timed) - sampleValue(before.body, timed), 5);
  EXPECT_EQ(sampleValue(after.body,
                        R"(norvel_http_requests_total{route="/api/auth/register",class="2xx"})"),
            1);
  EXPECT_GE(sampleValue(after.body, "norvel_http_open_connections"), 1);
  for (const char* family :
       {"norvel_event_streams_open", "norvel_events_delivered_total", "norvel_events_dropped_total",
        "norvel_http_request_duration_seconds_bucket"}) {
    EXPECT_NE(after.body.find(std::string("\n") + family), std::string::npos) << family;
  }
  // Labels name routes and classes only.
  EXPECT_EQ(after.body.find(alice.token), std::string::npos);
  EXPECT_EQ(after.body.find("alice"), std::string::npos);
  EXPECT_EQ(after.body.find("not-a-token"), std::string::npos);

  if (!std::filesystem::exists(kPromtool))
    GTEST_SKIP() << "promtool is not installed (scripts/install-deps --test)";
  const RunResult checked =
      runProgram(kPromtool, {"check", "metrics"}, {}, server_->dir(), after.body);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST_F(Metrics, StayOffThePublicListenerAndAnswerOnlyTheirPath) {
  EXPECT_EQ(call("GET", "/metrics").status, 404);
  EXPECT_EQ(request(metricsPort_, "GET", "/api/users/me").status, 404);
  EXPECT_EQ(request(metricsPort_, "POST", "/metrics").status, 405);
}

TEST_F(Metrics, ARealPrometheusScrapesThemAndAnswersAQuery) {
  if (!std::filesystem::exists(kPrometheus))
    GTEST_SKIP() << "prometheus is not installed (scripts/install-deps --test)";
  const Account alice = registerUser("alice");
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(call("GET", "/api/users/me", "", alice.token).status, 200);

  TempDir dir;
  const uint16_t webPort = freePort();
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

  const std::string query =
      "/api/v1/query?query=norvel_http_requests_total%7Broute%3D%22%2Fapi%2Fusers%2Fme%22%2C"
      "class%3D%222xx%22%7D";
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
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
  ASSERT_EQ(results.size(), 1u) << answer;
  EXPECT_EQ(results[0].at("metric").at("job").as_string(), "norvel");
  EXPECT_EQ(results[0].at("value").as_array()[1].as_string(), "4");
}

}  // namespace
}  // namespace norvel::testing
