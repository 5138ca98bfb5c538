// Each API operation's request (method, target, body) and what it makes of the answer, and the
// checks made before anything is sent, against an HTTP server on loopback.
#include <gtest/gtest.h>

#include <functional>

#include "cli/api/client.hpp"
#include "tests/cli/api_client/loopback_server.hpp"

namespace norvel::api {
namespace {

using clitest::LoopbackServer;
using clitest::Reply;
using clitest::SeenRequest;

const std::string kMessage =
    R"({"id":"m1","conversation_id":"c1","sender_id":"u1","content":"hi <b>",)"
    R"("json_render_spec":{ "a" : [1.0, 2] },"attachments":[],"edited":true,"deleted":false,)"
    R"("created_at":"2025-03-01T09:30:00.250Z","updated_at":"2025-03-01T09:30:00Z"})";
const std::string kMessageOut =
    R"({"id":"m1","conversation_id":"c1","sender_id":"u1","content":"hi <b>",)"
    R"("json_render_spec":{"a":[1.0,2]},"edited":true,"deleted":false,)"
    R"("created_at":"2025-03-01T09:30:00.25Z","updated_at":"2025-03-01T09:30:00Z"})";
const std::string kProfile =
    R"({"id":"u1","account_id":"alice","username":"al","created_at":"2025-03-01T09:30:00Z"})";
const std::string kConversation =
    R"({"id":"c1","participant_a":"u1","participant_b":"u2","created_at":"2025-03-01T09:30:00Z"})";
const std::string kDetails = R"({"conversation":)" + kConversation + R"(,"participant_a":)" +
                             kProfile + R"(,"participant_b":)" + kProfile +
                             R"(,"watcher_presence":{"online":true}})";
const std::string kReaction =
    R"({"id":"r1","message_id":"m1","user_id":"u1","emoji":"👍","created_at":"2025-03-01T09:30:00Z"})";

template <class Record>
std::string encoded(const Record& record) {
  json::Writer writer({.escapeHTML = false});
  writeRecord(writer, record);
  return writer.take();
}

template <class Record>
std::string encoded(const std::vector<Record>& records) {
  std::string out = "[";
  for (const Record& record : records)
    out += (out.size() > 1 ? "," : "") + encoded(record);
  return out + "]";
}

// The operation's result as JSON text, or its error's message.
template <class Value>
std::string outcome(const Result<Value>& result) {
  if (!result)
    return "error: " + result.error().message();
  if constexpr (std::is_void_v<Value>) {
    return "ok";
  } else {
    return encoded(*result);
  }
}

struct Case {
  std::string name;
  std::function<std::string(const Client&)> call;
  std::string reply;
  std::string method;
  std::string target;
  std::string body;
  std::string result;
};

TEST(ClientOperations, EachOperationSendsItsRequestAndDecodesTheAnswer) {
  const Context ctx;
  const std::vector<Case> cases = {
      {"register by username",
       [&](const Client& c) {
         return outcome(c.registerWithRequest(ctx, {.username = " alice ", .password = " pw "}));
       },
       R"({"token":"t1","user":)" + kProfile + "}", "POST", "/api/auth/register",
       R"({"account_id":"alice","password":" pw "})", R"({"token":"t1","user":)" + kProfile + "}"},
      {"login prefers the account ID",
       [&](const Client& c) {
         return outcome(c.loginWithRequest(ctx, {"bob", "alice", "pw"}));
       },
       R"({"token":"t1","user":)" + kProfile + "}", "POST", "/api/auth/login",
       R"({"account_id":"bob","password":"pw"})", R"({"token":"t1","user":)" + kProfile + "}"},
      {"logout", [&](const Client& c) { return outcome(c.logout(ctx)); }, "", "DELETE",
       "/api/auth/logout", "", "ok"},
      {"me", [&](const Client& c) { return outcome(c.me(ctx)); }, kProfile, "GET", "/api/users/me",
       "", kProfile},
      {"username set", [&](const Client& c) { return outcome(c.updateUsername(ctx, " al.x ")); },
       kProfile, "PATCH", "/api/users/me", R"({"username":"al.x"})", kProfile},
      {"username clear", [&](const Client& c) { return outcome(c.updateUsername(ctx, "  ")); },
       kProfile, "PATCH", "/api/users/me", R"({"username":""})", kProfile},
      {"catalog prompt",
       [&](const Client& c) {
         auto prompt = c.getCatalogPrompt(ctx);
         return prompt ? prompt->prompt : prompt.error().message();
       },
       R"({"prompt":"write <ui>\n"})", "GET", "/api/catalog/prompt", "", "write <ui>\n"},
      {"conversations, server's page",
       [&](const Client& c) { return outcome(c.listConversations(ctx, 0)); },
       R"([{"conversation":)" + kConversation + R"(,"other_user":)" + kProfile +
           R"(,"last_message":)" + kMessage + R"(,"session_folder":"/w"}])",
       "GET", "/api/conversations", "",
       R"([{"conversation":)" + kConversation + R"(,"other_user":)" + kProfile +
           R"(,"last_message":)" + kMessageOut + R"(,"session_folder":"/w"}])"},
      {"conversations, limited",
       [&](const Client& c) { return outcome(c.listConversations(ctx, 5)); }, "null", "GET",
       "/api/conversations?limit=5", "", "[]"},
      {"open",
       [&](const Client& c) { return outcome(c.openConversationWithRequest(ctx, {" Bob "})); },
       kDetails, "POST", "/api/conversations", R"({"username":"Bob"})",
       R"({"conversation":)" + kConversation + R"(,"participant_a":)" + kProfile +
           R"(,"participant_b":)" + kProfile + "}"},
      {"title",
       [&](const Client& c) {
         return outcome(c.updateConversationTitle(ctx, " c 1 ", "  Plans  "));
       },
       kDetails, "PATCH", "/api/conversations/c%201", R"({"title":"Plans"})",
       R"({"conversation":)" + kConversation + R"(,"participant_a":)" + kProfile +
           R"(,"participant_b":)" + kProfile + "}"},
      {"messages with cursor",
       [&](const Client& c) { return outcome(c.listMessages(ctx, "c1", " m9 ", 20)); },
       R"([{"message":)" + kMessage + R"(,"sender":)" + kProfile + R"(,"reactions":null}])", "GET",
       "/api/conversations/c1/messages?before=m9&limit=20", "",
       R"([{"message":)" + kMessageOut + R"(,"sender":)" + kProfile + "}]"},
      {"messages, server's page",
       [&](const Client& c) { return outcome(c.listMessages(ctx, "c1", "", 0)); }, "[]", "GET",
       "/api/conversations/c1/messages", "", "[]"},
      {"send text",
       [&](const Client& c) { return outcome(c.sendMessage(ctx, "c1", {.content = "hi <b>"})); },
       kMessage, "POST", "/api/conversations/c1/messages", R"({"content":"hi \u003cb\u003e"})",
       kMessageOut},
      {"send json_render",
       [&](const Client& c) {
         return outcome(
             c.sendMessage(ctx, "c1", {.kind = "json_render", .jsonRenderSpec = R"({"a": 1})"}));
       },
       kMessage, "POST", "/api/conversations/c1/messages",
       R"({"kind":"json_render","json_render_spec":{"a":1}})", kMessageOut},
      {"edit",
       [&](const Client& c) { return outcome(c.editMessageWithRequest(ctx, "m1", {" new "})); },
       kMessage, "PATCH", "/api/messages/m1", R"({"content":" new "})", kMessageOut},
      {"delete", [&](const Client& c) { return outcome(c.deleteMessage(ctx, "m1")); }, kMessage,
       "DELETE", "/api/messages/m1", "", kMessageOut},
      {"react",
       [&](const Client& c) { return outcome(c.addReactionWithRequest(ctx, "m1", {"👍"})); },
       R"({"action":"added","reaction":)" + kReaction + "}", "POST", "/api/messages/m1/reactions",
       R"({"emoji":"👍"})", R"({"action":"added","reaction":)" + kReaction + "}"},
      {"unreact with a multi-byte emoji",
       [&](const Client& c) { return outcome(c.removeReaction(ctx, "m1", "👍")); }, kReaction,
       "DELETE", "/api/messages/m1/reactions/%F0%9F%91%8D", "", kReaction},
      {"unreact with an emoji of dots",
       [&](const Client& c) { return outcome(c.removeReaction(ctx, "m1", "..")); }, kReaction,
       "DELETE", "/api/messages/m1/reactions/%2E%2E", "", kReaction},
      {"unreact with path syntax",
       [&](const Client& c) { return outcome(c.removeReaction(ctx, "m1", "a/b?c")); }, kReaction,
       "DELETE", "/api/messages/m1/reactions/a%2Fb%3Fc", "", kReaction},
      {"heartbeat", [&](const Client& c) { return outcome(c.watcherHeartbeat(ctx, " w1 ")); }, "",
       "POST", "/api/watchers/heartbeat", R"({"session_id":"w1"})", "ok"},
      {"unregister watcher",
       [&](const Client& c) { return outcome(c.unregisterWatcherSession(ctx, "w1")); }, "",
       "DELETE", "/api/watchers/sessions/w1", "", "ok"},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const SeenRequest&) {
      return c.reply.empty() ? Reply{204, "No Content", ""} : Reply{200, "OK", c.reply};
    });
    Client client = makeClient(server.url(), "tok").value();
    EXPECT_EQ(c.call(client), c.result) << c.name;
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, c.method) << c.name;
    EXPECT_EQ(seen[0].target, c.target) << c.name;
    EXPECT_EQ(seen[0].body, c.body) << c.name;
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok") << c.name;
  }
}

TEST(ClientOperations, InputChecksFailBeforeAnythingIsSent) {
  LoopbackServer server([](const SeenRequest&) { return Reply{200, "OK", "{}"}; });
  const Client client = makeClient(server.url(), "tok").value();
  const Context ctx;
  const std::string tooLong(33, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {outcome(client.registerAccount(ctx, "ab", "pw")),
       "error: account_id must be 3-32 chars and use only letters, numbers, dot, underscore, or "
       "hyphen"},
      {outcome(client.loginWithRequest(ctx, {.password = "pw"})), "error: account_id is required"},
      {outcome(client.login(ctx, "al ice", "pw")),
       "error: account_id must be 3-32 chars and use only letters, numbers, dot, underscore, or "
       "hyphen"},
      {outcome(client.updateUsername(ctx, tooLong)),
       "error: username must be 3-32 chars and use only letters, numbers, dot, underscore, or "
       "hyphen"},
      {outcome(client.openConversationWithRequest(ctx, {" "})), "error: username is required"},
      {outcome(client.updateConversationTitle(ctx, "../x", "t")),
       "error: conversation ID must not contain dot segments"},
      {outcome(client.listMessages(ctx, "c1", "a/b", 20)),
       "error: before cursor must not contain path or query syntax"},
      {outcome(client.listMessages(ctx, "c%2F", "", 20)),
       "error: conversation ID must not contain percent-encoded segments"},
      {outcome(client.sendMessage(ctx, "", {.content = "x"})),
       "error: conversation ID is required"},
      {outcome(client.editMessageWithRequest(ctx, "m#1", {"x"})),
       "error: message ID must not contain path or query syntax"},
      {outcome(client.deleteMessage(ctx, "m\x01")),
       "error: message ID must not contain control characters"},
      {outcome(client.addReactionWithRequest(ctx, "m1", {"x\ty"})),
       "error: emoji must not contain control characters"},
      {outcome(client.removeReaction(ctx, "m1", "\xc2\x85")),
       "error: emoji must not contain control characters"},
      {outcome(client.watcherHeartbeat(ctx, "w?1")),
       "error: watcher session id must not contain path or query syntax"},
      {outcome(client.unregisterWatcherSession(ctx, "")), "error: watcher session id is required"},
      {outcome(client.sendAttachmentMessage(ctx, "c1", std::nullopt, "a/..")),
       "error: attachment path must point to a file"},
      {outcome(client.sendAttachmentMessage(ctx, "c/1", std::nullopt, "x.png")),
       "error: conversation ID must not contain path or query syntax"},
  };
  for (const auto& [got, want] : cases)
    EXPECT_EQ(got, want);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(outcome(Client().sendAttachmentMessage(ctx, "c1", std::nullopt, "x.png")),
            "error: server URL is not configured");
}

TEST(ClientOperations, RefusalsAndBadAnswersKeepTheirMeaning) {
  const Context ctx;
  LoopbackServer refusing([](const SeenRequest&) {
    return Reply{409, "Conflict", R"({"error":"account already exists"})"};
  });
  const auto refused = makeClient(refusing.url(), "").value().registerAccount(ctx, "alice", "pw");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(isAPIStatus(refused.error(), 409));
  EXPECT_EQ(refused.error().message(), "api request failed (409): account already exists");

  LoopbackServer garbled([](const SeenRequest&) {
    return Reply{200, "OK", R"({"id":"u1","created_at":"yesterday"})"};
  });
  const auto decoded = makeClient(garbled.url(), "t").value().me(ctx);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_TRUE(decoded.error().message().starts_with(
      "decode response body: parse time \"yesterday\" of field \"created_at\""))
      << decoded.error().message();

  LoopbackServer listless([](const SeenRequest&) { return Reply{200, "OK", "{}"}; });
  EXPECT_EQ(outcome(makeClient(listless.url(), "t").value().listConversations(ctx, 0)),
            "error: decode response body: cannot decode object into a list");
}

TEST(ClientOperations, EventStreamURLCarriesTokenKindAndSessionInItsQuery) {
  struct Case {
    std::string base;
    std::string token;
    std::string kind;
    std::string session;
    std::string url;
  };
  const Case cases[] = {
      {"http://h.example", "t o+k", " watcher ", " s1 ",
       "http://h.example/api/events?client_kind=watcher&token=t+o%2Bk&watcher_session_id=s1"},
      {"https://h.example:8443/pre/fix/", "", "", "", "https://h.example:8443/pre/fix/api/events"},
      {"http://h.example/a/../b", "tok", "  ", "", "http://h.example/b/api/events?token=tok"},
  };
  for (const Case& c : cases) {
    const Client client = makeClient(c.base, c.token).value();
    EXPECT_EQ(client.eventStreamURLWithWatcherSession(c.kind, c.session).value(), c.url);
  }
  EXPECT_EQ(Client().eventStreamURLWithWatcherSession("watcher", "s").error().message(),
            "server URL is not configured");
}

}  // namespace
}  // namespace norvel::api
