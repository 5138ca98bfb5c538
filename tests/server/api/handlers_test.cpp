// Handlers on their own: a fake store, a fixed clock and fixed IDs, no database and no network.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/api/conversations.hpp"
#include "server/api/messages.hpp"
#include "server/api/users.hpp"
#include "server/store/store.hpp"
#include "tests/server/api/fake_store.hpp"

namespace norvel::api {
namespace {

const Time kNow = parseRFC3339("2025-03-01T09:30:00.5Z").value();
const models::UserProfile kAliceProfile{"u-1", "alice", "alice", kNow};
const models::UserProfile kBobProfile{"u-2", "bob", "bobby", kNow};
const Caller kAlice{kAliceProfile, "token-1"};
const Caller kMallory{{"u-9", "mallory", "mallory", kNow}, "token-9"};

// One conversation, "c-1", between alice and bob. Messages and titles are checked as the
// database checks them (an unknown conversation, a caller outside it) and recorded.
class ConversationStore : public FakeStore {
 public:
  models::Conversation conversation{"c-1", "u-1", "u-2", "", kNow};
  std::optional<models::CreateMessageParams> created;
  std::optional<models::UpdateConversationTitleParams> retitled;

  Result<models::Message> createMessage(const Context&,
                                        const models::CreateMessageParams& params) override {
    if (auto ok = check(params.conversationID, params.senderID); !ok)
      return fail(ok.error());
    created = params;
    return models::Message{.id = params.id,
                           .conversationID = params.conversationID,
                           .senderID = params.senderID,
                           .content = params.content,
                           .kind = params.kind,
                           .createdAt = params.createdAt,
                           .updatedAt = params.updatedAt};
  }
  Result<models::Conversation> updateConversationTitle(
      const Context&, const models::UpdateConversationTitleParams& params) override {
    if (auto ok = check(params.conversationID, params.actorUserID); !ok)
      return fail(ok.error());
    retitled = params;
    conversation.title = params.title;
    return conversation;
  }
  Result<models::ConversationDetails> getConversationByIDForUser(
      const Context&, const models::GetConversationForUserParams& params) override {
    if (auto ok = check(params.conversationID, params.userID); !ok)
      return fail(ok.error());
    return models::ConversationDetails{conversation, kAliceProfile, kBobProfile, std::nullopt};
  }

 private:
  Result<void> check(std::string_view conversationID, std::string_view userID) const {
    if (conversationID != conversation.id)
      return fail(store::kNotFound);
    if (userID != conversation.participantA && userID != conversation.participantB)
      return fail(store::kForbidden);
    return {};
  }
};

// Records who each new message is announced for.
class RecordingNotifier : public MessageNotifier {
 public:
  std::vector<std::string> senders;
  void notifyConversationMessage(const std::string&, const models::UserProfile& sender,
                                 const models::Message&) override {
    senders.push_back(sender.username);
  }
};

http::Request jsonRequest(std::string method, std::string path, std::string body) {
  http::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.headers.set("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

class CreateMessageTest : public ::testing::Test {
 protected:
  http::Response send(const Caller& caller, std::string conversationID, std::string body) {
    http::Request request =
        jsonRequest("POST", "/api/conversations/" + conversationID + "/messages", std::move(body));
    return handler_.handleConversationMessages(request, caller);
  }

  ConversationStore store_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::vector<std::string> published_;
  MessagesHandler handler_{
      store_,
      {.publish =
           [this](std::string_view conversationID, std::string_view event, std::string) {
             published_.push_back(std::string(conversationID) + " " + std::string(event));
           },
       .notifier = notifier_,
       .now = [] { return kNow; },
       .newID = [] { return Result<std::string>("m-1"); },
       .uploadDir = ""}};
};

TEST_F(CreateMessageTest, StoresTheTrimmedTextAsTheCallerWithTheSeamsIDAndTime) {
  const http::Response response = send(kAlice, "c-1", R"({"content":"  hello there \n"})");
  EXPECT_EQ(response.status, 201) << response.body;
  ASSERT_TRUE(store_.created);
  EXPECT_EQ(store_.created->id, "m-1");
  EXPECT_EQ(store_.created->senderID, "u-1");
  EXPECT_EQ(store_.created->content, "hello there");
  EXPECT_EQ(store_.created->createdAt, kNow);
  EXPECT_NE(response.body.find(R"("content":"hello there")"), std::string::npos) << response.body;
  EXPECT_EQ(published_, std::vector<std::string>{"c-1 message.new"});
  EXPECT_EQ(notifier_->senders, std::vector<std::string>{"alice"});
}

TEST_F(CreateMessageTest, RefusesInvalidBodiesBeforeTheStore) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"content":"   "})", "message content is required"},
      {R"({"content":"a\u0000b"})", "message content must not contain NUL characters"},
      {R"({"kind":"html","content":"x"})", "message kind must be text or json_render"},
      {R"({"kind":"json_render","json_render_spec":[1]})",
       "json_render_spec object is required for json_render messages"},
      {R"({"content":"x")", "invalid JSON body"},
  };
  for (const auto& [body, message] : cases) {
    const http::Response response = send(kAlice, "c-1", body);
    EXPECT_EQ(response.status, 400) << body;
    EXPECT_EQ(response.body, std::string(R"({"error":")") + message + "\"}\n") << body;
  }
  EXPECT_FALSE(store_.created);
  EXPECT_TRUE(published_.empty());
}

TEST_F(CreateMessageTest, AnswersAnUnknownConversationAndAStrangerWithoutPublishing) {
  const http::Response unknown = send(kAlice, "c-404", R"({"content":"hi"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"error\":\"conversation not found\"}\n");
  const http::Response stranger = send(kMallory, "c-1", R"({"content":"hi"})");
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(stranger.body, "{\"error\":\"forbidden\"}\n");
  EXPECT_FALSE(store_.created);
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(notifier_->senders.empty());
}

class SetTitleTest : public ::testing::Test {
 protected:
  http::Response retitle(const Caller& caller, std::string conversationID, std::string body) {
    http::Request request =
        jsonRequest("PATCH", "/api/conversations/" + conversationID, std::move(body));
    return handler_.handleConversationByID(request, caller);
  }

  ConversationStore store_;
  ConversationsHandler handler_{
      store_, {.now = [] { return kNow; }, .newID = [] { return Result<std::string>("c-new"); }}};
};

TEST_F(SetTitleTest, StoresTheTrimmedTitleAndAnswersTheDetails) {
  const http::Response response = retitle(kAlice, "c-1", R"({"title":"  Release plans  "})");
  EXPECT_EQ(response.status, 200) << response.body;
  ASSERT_TRUE(store_.retitled);
  EXPECT_EQ(store_.retitled->title, "Release plans");
  EXPECT_EQ(store_.retitled->actorUserID, "u-1");
  EXPECT_NE(response.body.find(R"("title":"Release plans")"), std::string::npos) << response.body;
}

TEST_F(SetTitleTest, MapsEachRefusalToItsAnswer) {
  const struct {
    const Caller& caller;
    const char* id;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {kAlice, "c-1", R"({"title":")" + std::string(121, 'x') + "\"}", 400,
       "title must be at most 120 characters"},
      {kAlice, "c-1", R"({"title":1})", 400, "invalid JSON body"},
      {kAlice, "c-404", R"({"title":"x"})", 404, "conversation not found"},
      {kMallory, "c-1", R"({"title":"x"})", 403, "forbidden"},
  };
  for (const auto& c : cases) {
    const http::Response response = retitle(c.caller, c.id, c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.body, std::string(R"({"error":")") + c.error + "\"}\n") << c.body;
  }
  EXPECT_FALSE(store_.retitled);
}

TEST(UsersHandler, AnswersTheCallersProfileWithoutReadingTheStore) {
  FakeStore store;  // every operation fails
  const UsersHandler handler(store, [] { return kNow; });
  http::Request request;
  request.method = "GET";
  const http::Response response = handler.handleMe(request, kAlice);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"id":"u-1","account_id":"alice","username":"alice","created_at":")" +
                               formatRFC3339(kNow) + "\"}\n");
}

}  // namespace
}  // namespace norvel::api
