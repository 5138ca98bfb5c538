// watch and wait against a stand-in server: what the heartbeat's answers do to the session, how a
// stream's end ends the command, and the exact NDJSON records.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "tests/cli/api_client/loopback_server.hpp"
#include "tests/cli/support/client_process.hpp"

namespace norvel::clitest {
namespace {

// Heartbeats every 100 ms instead of every 10 s.
const std::map<std::string, std::string> kQuickHeartbeats{
    {"NORVEL_TEST_WATCHER_HEARTBEAT_MS", "100"}};

const char* const kConversation =
    R"({"conversation":{"id":"c1","participant_a":"u-alice","participant_b":"u-bob",)"
    R"("created_at":"2026-01-01T00:00:00Z"},)"
    R"("participant_a":{"id":"u-alice","account_id":"alice","username":"alice"},)"
    R"("participant_b":{"id":"u-bob","account_id":"bob","username":"bob"}})";

std::string messageEvent(const std::string& message) {
  return "event: message.new\ndata: {\"data\":" + message + ",\"type\":\"message.new\"}\n\n";
}

// The watcher session ID of an event-stream or session request.
std::string sessionOf(const SeenRequest& request) {
  std::smatch match;
  static const std::regex id("(?:watcher_session_id=|/api/watchers/sessions/)([^&]*)");
  if (std::regex_search(request.target, match, id))
    return match[1];
  static const std::regex body(R"re("session_id":"([^"]*)")re");
  return std::regex_search(request.body, match, body) ? std::string(match[1]) : "";
}

std::vector<std::string> seen(const LoopbackServer& server, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const SeenRequest& request : server.requests()) {
    const std::string line = request.method + " " + request.target;
    if (line.starts_with(prefix))
      lines.push_back(sessionOf(request));
  }
  return lines;
}

class WatchAgainstStub : public ::testing::Test {
 protected:
  RunResult run(LoopbackServer& server, const std::vector<std::string>& args) {
    writeFileText(home_.configPath(),
                  R"({"server_url": ")" + server.url() + R"(", "token": "tok-1"})");
    return runClient(home_.path(), args, "", kQuickHeartbeats);
  }
  TempHome home_;
};

TEST_F(WatchAgainstStub, ForgottenSessionReconnectsWithANewOneAndLeavesTheOldAlone) {
  std::atomic<int> streams{0};
  std::atomic<int> heartbeats{0};
  LoopbackServer server([&](const SeenRequest& request) {
    if (request.target == "/api/conversations")
      return Reply{200, "OK", kConversation};
    if (request.target.starts_with("/api/events")) {
      if (++streams == 1)
        return Reply{200, "OK", ": connected\n\n", false, [] { return true; }};
      return Reply{200, "OK",
                   ": connected\n\n" + messageEvent(R"({"id":"m1","conversation_id":"c1",)"
                                                    R"("sender_id":"u-bob","content":"hello"})"),
                   false, [] { return true; }};
    }
    if (request.target == "/api/watchers/heartbeat" && ++heartbeats == 1)
      return Reply{404, "Not Found", R"({"error":"watcher session not found"})"};
    return Reply{204, "No Content", ""};
  });
  const RunResult result = run(server, {"wait", "bob"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "m1 bob: hello\n");
  EXPECT_EQ(result.err, "");

  const std::vector<std::string> opened = seen(server, "GET /api/events?");
  ASSERT_EQ(opened.size(), 2u);
  const std::regex hex32("[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(opened[0], hex32)) << opened[0];
  EXPECT_TRUE(std::regex_match(opened[1], hex32)) << opened[1];
  EXPECT_NE(opened[0], opened[1]);
  EXPECT_EQ(seen(server, "POST /api/watchers/heartbeat").at(0), opened[0]);
  EXPECT_EQ(seen(server, "DELETE /api/watchers/sessions/"), std::vector<std::string>{opened[1]})
      << "the forgotten session is not unregistered";
}

TEST_F(WatchAgainstStub, FailingHeartbeatsOnlyWarnAndAnOrderlyEndIsSuccess) {
  std::atomic<int> heartbeats{0};
  LoopbackServer server([&](const SeenRequest& request) {
    if (request.target == "/api/conversations")
      return Reply{200, "OK", kConversation};
    if (request.target.starts_with("/api/events"))
      // Open until a third heartbeat shows that the second one's answer was taken.
      return Reply{200, "OK", ": connected\n\n", false, [&] { return heartbeats < 3; }};
    if (request.target == "/api/watchers/heartbeat") {
      ++heartbeats;
      return Reply{500, "Internal Server Error", R"({"error":"boom"})"};
    }
    return Reply{204, "No Content", ""};
  });
  const RunResult result = run(server, {"watch", "bob"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const std::string warning = "warning: watcher heartbeat failed: api request failed (500): boom\n";
  ASSERT_TRUE(result.err.starts_with(warning + warning)) << result.err;
  for (size_t at = 0; at < result.err.size(); at += warning.size())
    EXPECT_EQ(result.err.substr(at, warning.size()), warning) << "only these warnings";

  const std::vector<std::string> opened = seen(server, "GET /api/events?");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(seen(server, "DELETE /api/watchers/sessions/"), opened);
}

TEST_F(WatchAgainstStub, WritesMatchingMessagesAsNDJSONRecords) {
  const std::string stream =
      ": connected\r\n\r\n" +
      messageEvent(R"({"id":"m0","conversation_id":"c-other","sender_id":"u-bob"})") +
      "event: reaction.added\ndata: {\"data\":{\"id\":\"r1\"},\"type\":\"reaction.added\"}\n\n" +
      messageEvent(R"({"id":"m1","conversation_id":" c1 ","sender_id":"u-stranger",)"
                   R"("content":"a <b> & c","created_at":"2026-01-02T03:04:05.500+02:00",)"
                   R"("updated_at":"2026-01-02T01:04:05Z"})") +
      messageEvent(R"({"id":"m2","conversation_id":"c1","sender_id":"u-bob","kind":"json_render",)"
                   R"("json_render_spec":{"root": "r1"},"attachment_url":"",)"
                   R"("edited":true,"created_at":"2026-01-02T01:04:05.123456789Z"})") +
      "event: message.new\ndata: {\"data\":[],\"type\":\"message.new\"}\n\n";
  LoopbackServer server([&](const SeenRequest& request) {
    if (request.target == "/api/conversations")
      return Reply{200, "OK", kConversation};
    if (request.target.starts_with("/api/events"))
      return Reply{200, "OK", stream, false, [] { return false; }};
    return Reply{204, "No Content", ""};
  });
  const RunResult result = run(server, {"--json", "watch", "bob", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({"type":"message.new","conversation_id":"c1","message":{"id":"m1",)"
            R"("conversation_id":"c1","sender":{"id":"u-stranger"},"content":"a <b> & c",)"
            R"("kind":"text","edited":false,"deleted":false,)"
            R"("created_at":"2026-01-02T01:04:05.5Z","updated_at":"2026-01-02T01:04:05Z"}})"
            "\n"
            R"({"type":"message.new","conversation_id":"c1","message":{"id":"m2",)"
            R"("conversation_id":"c1","sender":{"id":"u-bob","username":"bob"},)"
            R"("kind":"json_render","json_render_spec":{"root":"r1"},"attachment_url":"",)"
            R"("edited":true,"deleted":false,"created_at":"2026-01-02T01:04:05.123456789Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"}})"
            "\n");
  EXPECT_TRUE(result.err.starts_with("warning: failed to decode stream message.new payload: "))
      << result.err;

  const RunResult text = run(server, {"--json", "wait", "bob"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "m1 u-stranger: a <b> & c\n") << "--json before the name leaves text mode";
}

TEST_F(WatchAgainstStub, RefusedStreamsAndBrokenPayloadsEndTheCommand) {
  // Changed between runs while the stub's connection threads may still read it.
  std::mutex answerMutex;
  std::string answerText;
  const auto setAnswer = [&](std::string text) {
    std::lock_guard lock(answerMutex);
    answerText = std::move(text);
  };
  LoopbackServer server([&](const SeenRequest& request) {
    if (request.target == "/api/conversations")
      return Reply{200, "OK", kConversation};
    if (request.target.starts_with("/api/events")) {
      std::string answer;
      {
        std::lock_guard lock(answerMutex);
        answer = answerText;
      }
      if (answer.empty())
        return Reply{401, "Unauthorized", R"({"error":"invalid session token"})"};
      return Reply{200, "OK", std::move(answer), false, [] { return true; }};
    }
    return Reply{204, "No Content", ""};
  });
  const RunResult refused = run(server, {"watch", "bob"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "event stream failed: 401 Unauthorized {\"error\":\"invalid session token\"}\n");

  setAnswer("event: message.new\ndata: not json\n\n");
  const RunResult broken = run(server, {"watch", "bob"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err, "");
  EXPECT_EQ(seen(server, "DELETE /api/watchers/sessions/").size(), 1u);

  setAnswer("event: message.new\ndata: " + std::string(2 * 1024 * 1024, 'x'));
  const RunResult huge = run(server, {"wait", "bob"});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err, "event stream line exceeds 1048576 bytes\n");
}

}  // namespace
}  // namespace norvel::clitest
