// Messages and reactions through the real server: text, rich and attachment messages, paging,
// who may change what, reactions with their escaped paths.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "tests/server/e2e/api_helpers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shared_server.hpp"
#include "tests/support/sse_client.hpp"

namespace norvel::testing {
namespace {

namespace json = boost::json;

constexpr size_t kMaxUploadBytes = 20971520;
constexpr std::string_view kThumbsUp = "\xF0\x9F\x91\x8D";

class Messages : public SharedServerTest<Messages> {
 protected:
  static void SetUpTestSuite() {
    SharedServerTest::SetUpTestSuite();
    if (HasFatalFailure())
      return;
    alice_ = registerAccount(port(), "alice");
    bob_ = registerAccount(port(), "bob");
    carol_ = registerAccount(port(), "carol");
    const HTTPResponse started =
        request(port(), "POST", "/api/conversations",
                {bearer(alice_), {"Content-Type", "application/json"}}, R"({"username":"bob"})");
    ASSERT_EQ(started.status, 201) << started.body;
    conversation_ = std::string(parsedBody(started).at("conversation").at("id").as_string());
    messagesPath_ = "/api/conversations/" + conversation_ + "/messages";
  }

  static std::filesystem::path uploadDir() { return server().dir() / "uploads"; }

  static HTTPResponse call(const Account& who, const std::string& method, const std::string& target,
                           const std::string& body = "",
                           const std::string& contentType = "application/json") {
    std::vector<std::pair<std::string, std::string>> headers{bearer(who)};
    if (!body.empty())
      headers.emplace_back("Content-Type", contentType);
    return request(port(), method, target, headers, body);
  }

  static json::object send(const Account& who, const std::string& body) {
    const HTTPResponse response = call(who, "POST", messagesPath_, body);
    EXPECT_EQ(response.status, 201) << response.body;
    return parsedBody(response).as_object();
  }

  static std::string idOf(const json::object& record) {
    return std::string(record.at("id").as_string());
  }

  static Account alice_, bob_, carol_;
  static std::string conversation_, messagesPath_;
};
Account Messages::alice_, Messages::bob_, Messages::carol_;
std::string Messages::conversation_, Messages::messagesPath_;

TEST_F(Messages, TextAndRichMessagesAreStoredAsSent) {
  const json::object text = send(alice_, R"({"content":"  hi  "})");
  EXPECT_EQ(text.at("content"), "hi");
  EXPECT_EQ(text.at("kind"), "text");
  EXPECT_EQ(textOf(text.at("conversation_id")), conversation_);
  EXPECT_EQ(textOf(text.at("sender_id")), alice_.id);
  EXPECT_EQ(text.at("edited"), false);

  // The json_render document comes back compacted with its number text untouched; content is
  // dropped.
  const HTTPResponse rich = call(
      bob_, "POST", messagesPath_,
      R"({"kind":"json_render","content":"ignored","json_render_spec":{ "b" : 1.0, "a" : [1e2, "x<y"] }})");
  ASSERT_EQ(rich.status, 201) << rich.body;
  EXPECT_NE(rich.body.find(R"("json_render_spec":{"b":1.0,"a":[1e2,"x\u003cy"]})"),
            std::string::npos)
      << rich.body;
  const json::value richBody = parsedBody(rich);
  EXPECT_FALSE(richBody.as_object().contains("content"));
  EXPECT_EQ(richBody.at("kind"), "json_render");

  struct Refused {
    std::string contentType;
    std::string body;
    std::string error;
  };
  const Refused refused[] = {
      {"application/json", R"({"kind":"json_render","json_render_spec":[1]})",
       "json_render_spec object is required for json_render messages"},
      {"application/json", R"({"kind":"html","content":"x"})",
       "message kind must be text or json_render"},
      {"application/json", R"({"content":"   "})", "message content is required"},
      {"application/json", R"({"content":"x","extra":1})", "invalid JSON body"},
      {"application/json; charset=utf-8", "{", "invalid JSON body"},
      {"text/plain", "hello", "content type must be application/json or multipart/form-data"},
      {"not a type", "hello", "invalid content type"},
  };
  for (const Refused& r : refused) {
    const HTTPResponse response = call(alice_, "POST", messagesPath_, r.body, r.contentType);
    EXPECT_EQ(response.status, 400) << r.body;
    EXPECT_EQ(errorOf(response), r.error) << r.body;
  }
  const HTTPResponse noType = request(port(), "POST", messagesPath_, {bearer(alice_)}, "{}");
  EXPECT_EQ(errorOf(noType), "invalid content type");

  const HTTPResponse outsider = call(carol_, "POST", messagesPath_, R"({"content":"hi"})");
  EXPECT_EQ(outsider.status, 403);
  EXPECT_EQ(errorOf(outsider), "forbidden");
  const HTTPResponse missing =
      call(alice_, "POST", "/api/conversations/nope/messages", R"({"content":"hi"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(errorOf(missing), "conversation not found");
  const HTTPResponse put = call(alice_, "PUT", messagesPath_);
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("Allow"), "GET, POST");
}

TEST_F(Messages, AttachmentsComeAsFilesOrAsURLs) {
  std::filesystem::remove_all(uploadDir());
  const HTTPResponse files = postForm(port(), messagesPath_, alice_,
                                      {{"attachment", "first", "one.png", "image/png"},
                                       {"attachment", "second", "two.JPG", "image/jpeg"}});
  ASSERT_EQ(files.status, 201) << files.body;
  const json::value message = parsedBody(files);
  EXPECT_FALSE(message.as_object().contains("content"));
  EXPECT_EQ(message.at("kind"), "text");
  const json::array& attachments = message.at("attachments").as_array();
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].at("type"), "image");
  EXPECT_EQ(message.at("attachment_url"), attachments[0].at("url"));
  EXPECT_EQ(message.at("attachment_type"), "image");
  const std::string second(attachments[1].at("url").as_string());
  EXPECT_TRUE(second.ends_with(".JPG")) << second;
  EXPECT_EQ(request(port(), "GET", second).body, "second");
  EXPECT_EQ(entriesOf(uploadDir()).size(), 2u);

  const HTTPResponse urls = postForm(port(), messagesPath_ + "?content=from-query", alice_,
                                     {{"attachment_url", " a "},
                                      {"attachment_url", "  "},
                                      {"attachment_url", "b"},
                                      {"attachment_type", "IMAGE"}});
  ASSERT_EQ(urls.status, 201) << urls.body;
  const json::value byURL = parsedBody(urls);
  EXPECT_EQ(byURL.at("content"), "from-query");
  EXPECT_EQ(byURL.at("attachments"), json::parse(R"([{"url":"a","type":"image"},
                                                     {"url":"b","type":"file"}])"));

  struct Refused {
    std::vector<FormPart> parts;
    int status;
    std::string error;
  };
  const Refused refused[] = {
      {{{"content", "   "}}, 400, "message content is required"},
      {{{"attachment_url", "a"}, {"attachment_type", "video"}},
       400,
       "attachment_type must be image or file"},
      {{{"attachment", "ok", "ok.png", "image/png"}, {"attachment", "no", "run.sh", ""}},
       400,
       "unsupported file type"},
      {{{"attachment", "ok", "ok.png", "image/png"},
        {"attachment", std::string(kMaxUploadBytes + 1, 'z'), "big.pdf", "application/pdf"}},
       413,
       "attachment exceeds 20 MB"},
  };
  for (const Refused& r : refused) {
    const HTTPResponse response = postForm(port(), messagesPath_, alice_, r.parts);
    EXPECT_EQ(response.status, r.status) << response.body;
    EXPECT_EQ(errorOf(response), r.error);
  }
  const HTTPResponse outsider =
      postForm(port(), messagesPath_, carol_, {{"attachment", "x", "x.png", "image/png"}});
  EXPECT_EQ(outsider.status, 403);
  // No refused message left a file behind.
  EXPECT_EQ(entriesOf(uploadDir()).size(), 2u);

  Connection oversized(port());
  oversized.send("POST " + messagesPath_ + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                 alice_.token + "\r\nContent-Type: " + formContentType() +
                 "\r\nContent-Length: 22020097\r\n\r\n");
  const auto response = oversized.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  EXPECT_EQ(errorOf(*response), "attachment exceeds 20 MB");
}

// Sets every message of the conversation to one creation time, as a busy second would.
void giveAllMessagesOneTime(const std::filesystem::path& database,
                            const std::string& conversation) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "UPDATE messages SET created_at = '2030-01-01T00:00:00Z' "
                               "WHERE conversation_id = ?",
                               -1, &statement, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(statement, 1, conversation.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(Messages, PagesWalkBackAcrossEqualTimestamps) {
  const HTTPResponse started = call(carol_, "POST", "/api/conversations", R"({"username":"bob"})");
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string conversation(parsedBody(started).at("conversation").at("id").as_string());
  const std::string path = "/api/conversations/" + conversation + "/messages";
  std::set<std::string> sent;
  for (int i = 0; i < 7; ++i) {
    const HTTPResponse response =
        call(i % 2 ? bob_ : carol_, "POST", path, R"({"content":"m)" + std::to_string(i) + "\"}");
    ASSERT_EQ(response.status, 201);
    sent.insert(std::string(parsedBody(response).at("id").as_string()));
  }
  giveAllMessagesOneTime(server().dir() / "norvel.sqlite", conversation);

  std::vector<std::string> walked;
  std::string before;
  for (int page = 0; page < 5; ++page) {
    const HTTPResponse response =
        call(bob_, "GET", path + "?limit=3" + (before.empty() ? "" : "&before=" + before));
    ASSERT_EQ(response.status, 200) << response.body;
    const json::array items = parsedBody(response).as_array();
    if (items.empty())
      break;
    for (const json::value& item : items) {
      walked.push_back(std::string(item.at("message").at("id").as_string()));
      EXPECT_TRUE(item.at("sender").is_object());
    }
    before = walked.back();
  }
  // Every message once, newest first: with equal times the larger ID counts as newer.
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), sent);
  EXPECT_EQ(walked.size(), sent.size());
  EXPECT_TRUE(std::is_sorted(walked.rbegin(), walked.rend()));

  const HTTPResponse all = call(bob_, "GET", path);
  EXPECT_EQ(parsedBody(all).as_array().size(), 7u);
  const std::tuple<std::string, int, std::string> refused[] = {
      {"?limit=101", 400, "limit must be between 1 and 100"},
      {"?limit=0", 400, "limit must be a positive integer"},
      {"?limit=-1", 400, "limit must be a positive integer"},
      {"?limit=ten", 400, "limit must be a positive integer"},
      {"?before=" + idOf(send(alice_, R"({"content":"elsewhere"})")), 404,
       "conversation or message cursor not found"},
  };
  for (const auto& [query, status, error] : refused) {
    const HTTPResponse response = call(bob_, "GET", path + query);
    EXPECT_EQ(response.status, status) << query;
    EXPECT_EQ(errorOf(response), error) << query;
  }
  EXPECT_EQ(call(alice_, "GET", path).status, 403);
  EXPECT_EQ(call(alice_, "GET", "/api/conversations/nope/messages").status, 404);
}

TEST_F(Messages, OnlyTheSenderEditsAndDeletes) {
  const std::string id = idOf(send(alice_, R"({"content":"draft"})"));
  const std::string path = "/api/messages/" + id;

  const HTTPResponse foreignEdit = call(bob_, "PATCH", path, R"({"content":"hacked"})");
  EXPECT_EQ(foreignEdit.status, 403);
  EXPECT_EQ(errorOf(foreignEdit), "forbidden");
  const HTTPResponse blank = call(alice_, "PATCH", path, R"({"content":"   "})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(errorOf(blank), "message content is required");
  const HTTPResponse edited = call(alice_, "PATCH", path, R"({"content":"  final  "})");
  ASSERT_EQ(edited.status, 200);
  EXPECT_EQ(parsedBody(edited).at("content"), "final");
  EXPECT_EQ(parsedBody(edited).at("edited"), true);

  EXPECT_EQ(call(bob_, "DELETE", path).status, 403);
  for (int i = 0; i < 2; ++i) {
    const HTTPResponse deleted = call(alice_, "DELETE", path);
    ASSERT_EQ(deleted.status, 200) << i;
    EXPECT_EQ(parsedBody(deleted).at("deleted"), true);
    EXPECT_FALSE(parsedBody(deleted).as_object().contains("content"));
  }
  const HTTPResponse missing = call(alice_, "PATCH", "/api/messages/nope", R"({"content":"x"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(errorOf(missing), "message not found");
  const HTTPResponse put = call(alice_, "PUT", path);
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("Allow"), "PATCH, DELETE");
}

TEST_F(Messages, ReactionsToggleAndAreRemovedByTheirEscapedEmoji) {
  const std::string id = idOf(send(bob_, R"({"content":"react to me"})"));
  const std::string reactions = "/api/messages/" + id + "/reactions";
  const std::string body = R"({"emoji":" )" + std::string(kThumbsUp) + R"( "})";

  const HTTPResponse added = call(alice_, "POST", reactions, body);
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(parsedBody(added).at("action"), "added");
  EXPECT_EQ(textOf(parsedBody(added).at("reaction").at("emoji")), kThumbsUp);
  const HTTPResponse removed = call(alice_, "POST", reactions, body);
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(parsedBody(removed).at("action"), "removed");
  EXPECT_EQ(parsedBody(removed).at("reaction").at("id"), parsedBody(added).at("reaction").at("id"));

  // Escaped once (the server decodes the path) and twice (the emoji is decoded once more).
  for (const char* escaped : {"%F0%9F%91%8D", "%25F0%259F%2591%258D"}) {
    ASSERT_EQ(call(alice_, "POST", reactions, body).status, 200);
    const HTTPResponse gone = call(alice_, "DELETE", reactions + "/" + escaped);
    ASSERT_EQ(gone.status, 200) << escaped << " " << gone.body;
    EXPECT_EQ(textOf(parsedBody(gone).at("emoji")), kThumbsUp);
    EXPECT_EQ(textOf(parsedBody(gone).at("user_id")), alice_.id);
    const HTTPResponse again = call(alice_, "DELETE", reactions + "/" + escaped);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(errorOf(again), "reaction or message not found");
  }

  const std::tuple<Account, std::string, std::string, int, std::string> cases[] = {
      {alice_, "POST", R"({"emoji":"   "})", 400, "emoji is required"},
      {alice_, "POST", R"({"emoji":"x","extra":1})", 400, "invalid JSON body"},
      {carol_, "POST", R"({"emoji":"x"})", 403, "forbidden"},
  };
  for (const auto& [who, method, payload, status, error] : cases) {
    const HTTPResponse response = call(who, method, reactions, payload);
    EXPECT_EQ(response.status, status) << payload;
    EXPECT_EQ(errorOf(response), error) << payload;
  }
  const HTTPResponse missing =
      call(alice_, "POST", "/api/messages/nope/reactions", R"({"emoji":"x"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(errorOf(missing), "message not found");
  const HTTPResponse get = call(alice_, "GET", reactions);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST");
  const HTTPResponse patch = call(alice_, "PATCH", reactions + "/x");
  EXPECT_EQ(patch.status, 405);
  EXPECT_EQ(patch.header("Allow"), "DELETE");
  for (const std::string& path : {reactions + "/", reactions + "/a/b"}) {
    const HTTPResponse response = call(alice_, "DELETE", path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(errorOf(response), "message not found") << path;
  }
}

// The frame a stream writes for an event: its name, then {"data": ..., "type": ...}.
std::string eventFrame(const std::string& type, const std::string& dataJSON) {
  return "event: " + type + "\ndata: {\"data\":" + dataJSON + ",\"type\":\"" + type + "\"}";
}

// An answer's JSON text without its final newline.
std::string jsonText(const HTTPResponse& response) {
  std::string text = response.body;
  if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

TEST_F(Messages, EveryChangeReachesTheStreamsOfBothParticipants) {
  const auto open = [](const Account& who) {
    auto stream = std::make_unique<SSEStream>(port(), "/api/events?token=" + who.token);
    EXPECT_EQ(stream->head().status, 200);
    const auto connected = stream->nextFrame();
    EXPECT_TRUE(connected && connected->isComment());
    return stream;
  };
  auto alice = open(alice_);
  auto bobWeb = open(bob_);
  auto bobOther = open(bob_);
  auto carol = open(carol_);
  const auto expectEverywhere = [&](const std::string& frame) {
    for (SSEStream* stream : {alice.get(), bobWeb.get(), bobOther.get()}) {
      const auto event = stream->nextEvent();
      ASSERT_TRUE(event) << frame;
      EXPECT_EQ(event->text, frame);
    }
  };

  const HTTPResponse created = call(alice_, "POST", messagesPath_, R"({"content":"<live>"})");
  ASSERT_EQ(created.status, 201);
  expectEverywhere(eventFrame("message.new", jsonText(created)));
  const std::string id = idOf(parsedBody(created).as_object());
  const std::string log = server().process().stderrText();
  EXPECT_NE(log.find("broadcast conversation=" + conversation_ +
                     " event=message.new delivered=3 dropped=0"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("message created conversation=" + conversation_ + " message=" + id +
                     " sender=" + alice_.id + " attachment=false"),
            std::string::npos);

  const HTTPResponse edited = call(alice_, "PATCH", "/api/messages/" + id, R"({"content":"x"})");
  expectEverywhere(eventFrame("message.edited", jsonText(edited)));

  const std::string reactions = "/api/messages/" + id + "/reactions";
  // The reaction exactly as the toggle answered it (its last member).
  const auto reactionText = [](const HTTPResponse& toggled) {
    const std::string text = jsonText(toggled);
    const size_t start = text.find("\"reaction\":") + 11;
    return text.substr(start, text.size() - 1 - start);
  };
  const HTTPResponse added = call(bob_, "POST", reactions, R"({"emoji":"&"})");
  expectEverywhere(eventFrame("reaction.added", reactionText(added)));
  const std::string removedData =
      R"({"emoji":"\u0026","message_id":")" + id + R"(","user_id":")" + bob_.id + R"("})";
  ASSERT_EQ(call(bob_, "POST", reactions, R"({"emoji":"&"})").status, 200);
  expectEverywhere(eventFrame("reaction.removed", removedData));
  const HTTPResponse again = call(bob_, "POST", reactions, R"({"emoji":"&"})");
  expectEverywhere(eventFrame("reaction.added", reactionText(again)));
  ASSERT_EQ(call(bob_, "DELETE", reactions + "/%26").status, 200);
  expectEverywhere(eventFrame("reaction.removed", removedData));

  ASSERT_EQ(call(alice_, "DELETE", "/api/messages/" + id).status, 200);
  expectEverywhere(eventFrame("message.deleted", R"({"id":")" + id + R"("})"));

  // The other conversation's participant hears nothing of it.
  EXPECT_TRUE(carol->quietFor(std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace norvel::testing
