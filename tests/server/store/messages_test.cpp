// Messages and reactions on both drivers.
#include "store_fixture.hpp"

namespace norvel::store::testing {
namespace {

class MessagesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped())
      return;
    createUser("u-a", "alice");
    createUser("u-b", "bob", "bob");
    createUser("u-c", "carol", "carol");
    startConversation("conv", "u-a", "u-b");
    startConversation("other", "u-a", "u-c");
  }

  std::vector<std::string> pageIDs(std::optional<std::string> before, int64_t limit,
                                   const std::string& conversation = "conv") {
    std::vector<std::string> ids;
    for (const auto& details : must(store_->listMessagesByConversation(
             ctx_, {conversation, "u-a", std::move(before), limit}))) {
      ids.push_back(details.message.id);
    }
    return ids;
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, MessagesTest,
                         ::testing::Values(Driver::kSQLite, Driver::kPostgres), DriverName());

using IDs = std::vector<std::string>;

TEST_P(MessagesTest, PagesRunNewestFirstBeforeTheCursor) {
  for (int i = 1; i <= 5; ++i)
    sendText("m" + std::to_string(i), "conv", "u-a", "text", i);
  sendText("x1", "other", "u-a", "elsewhere", 9);

  EXPECT_EQ(pageIDs(std::nullopt, 2), (IDs{"m5", "m4"}));
  EXPECT_EQ(pageIDs("m4", 2), (IDs{"m3", "m2"}));
  EXPECT_EQ(pageIDs(" m4 ", 0), (IDs{"m3", "m2", "m1"}));
  EXPECT_EQ(pageIDs("m1", 2), IDs{});
  EXPECT_EQ(pageIDs("   ", 0).size(), 5u);

  const std::optional<std::string> badCursors[] = {"x1", "missing"};
  for (const auto& cursor : badCursors) {
    EXPECT_TRUE(
        store_->listMessagesByConversation(ctx_, {"conv", "u-a", cursor, 2}).error().is(kNotFound));
  }
  EXPECT_TRUE(store_->listMessagesByConversation(ctx_, {"conv", "u-c", std::nullopt, 2})
                  .error()
                  .is(kForbidden));
  EXPECT_TRUE(store_->listMessagesByConversation(ctx_, {"none", "u-a", std::nullopt, 2})
                  .error()
                  .is(kNotFound));
}

TEST_P(MessagesTest, EqualTimesAreOrderedByIDAndTheCursorKeepsThemApart) {
  for (const char* id : {"t-b", "t-a", "t-c"})
    sendText(id, "conv", "u-a", "same", 7);
  sendText("t-0", "conv", "u-a", "older", 6);
  EXPECT_EQ(pageIDs(std::nullopt, 0), (IDs{"t-c", "t-b", "t-a", "t-0"}));
  EXPECT_EQ(pageIDs("t-b", 0), (IDs{"t-a", "t-0"}));
}

TEST_P(MessagesTest, PageCarriesSendersAndReactionsOldestFirst) {
  sendText("m1", "conv", "u-a", "one", 1);
  sendText("m2", "conv", "u-b", "two", 2);
  must(store_->toggleMessageReaction(ctx_, {"r2", "m1", "u-b", "👍", at(4)}));
  must(store_->toggleMessageReaction(ctx_, {"r1", "m1", "u-a", "🎉", at(3)}));

  const auto page =
      must(store_->listMessagesByConversation(ctx_, {"conv", "u-b", std::nullopt, 0}));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].sender.username, "bob");
  EXPECT_FALSE(page[0].reactions.has_value());
  EXPECT_EQ(page[1].sender.username, "alice");
  ASSERT_TRUE(page[1].reactions.has_value());
  ASSERT_EQ(page[1].reactions->size(), 2u);
  EXPECT_EQ((*page[1].reactions)[0].id, "r1");
  EXPECT_EQ((*page[1].reactions)[1].emoji, "👍");
}

TEST_P(MessagesTest, CreateStoresEveryFormAndReadsItBack) {
  models::CreateMessageParams params;
  params.id = "m1";
  params.conversationID = "conv";
  params.senderID = "u-b";
  params.kind = "json_render";
  params.jsonRenderSpec = R"({"root":{"type":"Card"}})";
  params.attachments = {{"/static/uploads/a.png", "image"}, {"/static/uploads/b.pdf", "file"}};
  params.createdAt = at(1);
  params.updatedAt = at(1.5);
  const auto message = must(store_->createMessage(ctx_, params));
  EXPECT_FALSE(message.content.has_value());
  EXPECT_EQ(message.kind, "json_render");
  EXPECT_EQ(message.jsonRenderSpec, params.jsonRenderSpec);
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_EQ(message.attachmentURL, "/static/uploads/a.png");
  EXPECT_EQ(message.attachmentType, "image");
  EXPECT_FALSE(message.edited);
  EXPECT_EQ(message.updatedAt, at(1.5));

  const auto row =
      queryRaw("SELECT content, attachment_url, attachment_type, attachments_json FROM messages")
          .at(0);
  EXPECT_EQ(row.at(0), std::nullopt);
  EXPECT_EQ(row.at(1), "/static/uploads/a.png");
  EXPECT_EQ(row.at(2), "image");
  EXPECT_NE(row.at(3)->find("b.pdf"), std::string::npos);

  // Empty kind, empty specification and no attachments are stored as NULL.
  models::CreateMessageParams plain;
  plain.id = "m2";
  plain.conversationID = "conv";
  plain.senderID = "u-a";
  plain.content = "";
  plain.createdAt = plain.updatedAt = at(2);
  const auto empty = must(store_->createMessage(ctx_, plain));
  EXPECT_EQ(empty.content, "");
  EXPECT_EQ(empty.kind, "");
  EXPECT_TRUE(empty.attachments.empty());
  EXPECT_EQ(
      queryRaw("SELECT COUNT(*) FROM messages WHERE kind IS NULL AND json_render_spec IS NULL "
               "AND attachments_json IS NULL AND content = ''")
          .at(0)
          .at(0),
      "1");

  plain.id = "m3";
  plain.senderID = "u-c";
  EXPECT_TRUE(store_->createMessage(ctx_, plain).error().is(kForbidden));
  plain.conversationID = "none";
  EXPECT_TRUE(store_->createMessage(ctx_, plain).error().is(kNotFound));
}

TEST_P(MessagesTest, RowsOfOlderBuildsReadWithBothAttachmentForms) {
  execRaw(
      "INSERT INTO messages (id, conversation_id, sender_id, attachment_url, attachment_type, "
      "created_at, updated_at) VALUES ('old', 'conv', 'u-a', '/x.png', 'image', "
      "'2025-03-01T09:30:00Z', ' 2025-03-01T10:30:00+01:00 ')");
  const auto old = must(store_->getMessageByIDForUser(ctx_, {"old", "u-b"}));
  ASSERT_EQ(old.attachments.size(), 1u);
  EXPECT_EQ(old.attachments[0].url, "/x.png");
  EXPECT_EQ(old.kind, "");
  EXPECT_EQ(old.updatedAt, at(0));
  EXPECT_TRUE(store_->getMessageByIDForUser(ctx_, {"old", "u-c"}).error().is(kForbidden));
  EXPECT_TRUE(store_->getMessageByIDForUser(ctx_, {"nope", "u-a"}).error().is(kNotFound));

  execRaw("UPDATE messages SET attachments_json = '[{\"url\":' WHERE id = 'old'");
  const auto broken = store_->getMessageByIDForUser(ctx_, {"old", "u-a"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().message().starts_with("decode message attachments: unmarshal attachments: "));
  const auto list = store_->listConversationsByUser(ctx_, {"u-a", 0});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("decode conversation last message: "));
}

TEST_P(MessagesTest, OnlyTheSenderEditsAndDeletes) {
  sendText("m1", "conv", "u-a", "draft", 1);
  must(store_->toggleMessageReaction(ctx_, {"r1", "m1", "u-b", "👍", at(2)}));

  const auto edited = must(store_->updateMessage(ctx_, {"m1", "u-a", "  final  ", at(3)}));
  EXPECT_EQ(edited.content, "final");
  EXPECT_TRUE(edited.edited);
  EXPECT_EQ(edited.updatedAt, at(3));
  EXPECT_EQ(edited.createdAt, at(1));

  EXPECT_TRUE(store_->updateMessage(ctx_, {"m1", "u-b", "x", at(4)}).error().is(kForbidden));
  EXPECT_TRUE(store_->updateMessage(ctx_, {"nope", "u-a", "x", at(4)}).error().is(kNotFound));
  EXPECT_TRUE(store_->softDeleteMessage(ctx_, {"m1", "u-b", at(4)}).error().is(kForbidden));
  EXPECT_TRUE(store_->softDeleteMessage(ctx_, {"nope", "u-a", at(4)}).error().is(kNotFound));

  const auto deleted = must(store_->softDeleteMessage(ctx_, {"m1", "u-a", at(5)}));
  EXPECT_TRUE(deleted.deleted);
  EXPECT_TRUE(deleted.edited);
  EXPECT_EQ(deleted.kind, "text");
  EXPECT_FALSE(deleted.content.has_value());
  EXPECT_FALSE(deleted.attachmentURL.has_value());
  EXPECT_EQ(must(store_->softDeleteMessage(ctx_, {"m1", "u-a", at(6)})).updatedAt, at(6));

  const auto page =
      must(store_->listMessagesByConversation(ctx_, {"conv", "u-a", std::nullopt, 0}));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_TRUE(page[0].message.deleted);
  EXPECT_EQ(page[0].reactions->size(), 1u);
}

TEST_P(MessagesTest, ToggleAddsThenRemovesTheSameReaction) {
  sendText("m1", "conv", "u-a", "hi", 1);
  const auto added = must(store_->toggleMessageReaction(ctx_, {" r1 ", "m1", "u-b", " 👍 ", at(2)}));
  EXPECT_EQ(added.action, "added");
  EXPECT_EQ(added.reaction.id, "r1");
  EXPECT_EQ(added.reaction.emoji, "👍");
  EXPECT_EQ(added.reaction.createdAt, at(2));

  const auto removed = must(store_->toggleMessageReaction(ctx_, {"r2", "m1", "u-b", "👍", at(3)}));
  EXPECT_EQ(removed.action, "removed");
  EXPECT_EQ(removed.reaction.id, "r1");

  must(store_->toggleMessageReaction(ctx_, {"r3", "m1", "u-a", "🎉", at(4)}));
  EXPECT_EQ(must(store_->removeMessageReaction(ctx_, {"m1", "u-a", "🎉  "})).id, "r3");
  EXPECT_TRUE(store_->removeMessageReaction(ctx_, {"m1", "u-a", "🎉"}).error().is(kNotFound));

  const struct {
    std::string message, user;
    const Error* sentinel;
  } refused[] = {{"m1", "u-c", &kForbidden}, {"nope", "u-a", &kNotFound}};
  for (const auto& c : refused) {
    EXPECT_TRUE(store_->toggleMessageReaction(ctx_, {"r9", c.message, c.user, "👍", at(5)})
                    .error()
                    .is(*c.sentinel));
    EXPECT_TRUE(
        store_->removeMessageReaction(ctx_, {c.message, c.user, "👍"}).error().is(*c.sentinel));
  }
  EXPECT_EQ(queryRaw("SELECT COUNT(*) FROM reactions").at(0).at(0), "0");
}

}  // namespace
}  // namespace norvel::store::testing
