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
    for (const auto& details : must(store_->ListMessagesByConversation(
             ctx_, {conversation, "u-a", std::move(before), limit}))) {
      ids.push_back(details.Message.ID);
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
    EXPECT_TRUE(store_->ListMessagesByConversation(ctx_, {"conv", "u-a", cursor, 2})
                    .error()
                    .is(ErrNotFound));
  }
  EXPECT_TRUE(store_->ListMessagesByConversation(ctx_, {"conv", "u-c", std::nullopt, 2})
                  .error()
                  .is(ErrForbidden));
  EXPECT_TRUE(store_->ListMessagesByConversation(ctx_, {"none", "u-a", std::nullopt, 2})
                  .error()
                  .is(ErrNotFound));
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
  must(store_->ToggleMessageReaction(ctx_, {"r2", "m1", "u-b", "👍", at(4)}));
  must(store_->ToggleMessageReaction(ctx_, {"r1", "m1", "u-a", "🎉", at(3)}));

  const auto page =
      must(store_->ListMessagesByConversation(ctx_, {"conv", "u-b", std::nullopt, 0}));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].Sender.Username, "bob");
  EXPECT_FALSE(page[0].Reactions.has_value());
  EXPECT_EQ(page[1].Sender.Username, "alice");
  ASSERT_TRUE(page[1].Reactions.has_value());
  ASSERT_EQ(page[1].Reactions->size(), 2u);
  EXPECT_EQ((*page[1].Reactions)[0].ID, "r1");
  EXPECT_EQ((*page[1].Reactions)[1].Emoji, "👍");
}

TEST_P(MessagesTest, CreateStoresEveryFormAndReadsItBack) {
  models::CreateMessageParams params;
  params.ID = "m1";
  params.ConversationID = "conv";
  params.SenderID = "u-b";
  params.Kind = "json_render";
  params.JSONRenderSpec = R"({"root":{"type":"Card"}})";
  params.Attachments = {{"/static/uploads/a.png", "image"}, {"/static/uploads/b.pdf", "file"}};
  params.CreatedAt = at(1);
  params.UpdatedAt = at(1.5);
  const auto message = must(store_->CreateMessage(ctx_, params));
  EXPECT_FALSE(message.Content.has_value());
  EXPECT_EQ(message.Kind, "json_render");
  EXPECT_EQ(message.JSONRenderSpec, params.JSONRenderSpec);
  ASSERT_EQ(message.Attachments.size(), 2u);
  EXPECT_EQ(message.AttachmentURL, "/static/uploads/a.png");
  EXPECT_EQ(message.AttachmentType, "image");
  EXPECT_FALSE(message.Edited);
  EXPECT_EQ(message.UpdatedAt, at(1.5));

  const auto row =
      queryRaw("SELECT content, attachment_url, attachment_type, attachments_json FROM messages")
          .at(0);
  EXPECT_EQ(row.at(0), std::nullopt);
  EXPECT_EQ(row.at(1), "/static/uploads/a.png");
  EXPECT_EQ(row.at(2), "image");
  EXPECT_NE(row.at(3)->find("b.pdf"), std::string::npos);

  // Empty kind, empty specification and no attachments are stored as NULL.
  models::CreateMessageParams plain;
  plain.ID = "m2";
  plain.ConversationID = "conv";
  plain.SenderID = "u-a";
  plain.Content = "";
  plain.CreatedAt = plain.UpdatedAt = at(2);
  const auto empty = must(store_->CreateMessage(ctx_, plain));
  EXPECT_EQ(empty.Content, "");
  EXPECT_EQ(empty.Kind, "");
  EXPECT_TRUE(empty.Attachments.empty());
  EXPECT_EQ(
      queryRaw("SELECT COUNT(*) FROM messages WHERE kind IS NULL AND json_render_spec IS NULL "
               "AND attachments_json IS NULL AND content = ''")
          .at(0)
          .at(0),
      "1");

  plain.ID = "m3";
  plain.SenderID = "u-c";
  EXPECT_TRUE(store_->CreateMessage(ctx_, plain).error().is(ErrForbidden));
  plain.ConversationID = "none";
  EXPECT_TRUE(store_->CreateMessage(ctx_, plain).error().is(ErrNotFound));
}

TEST_P(MessagesTest, RowsOfOlderBuildsReadWithBothAttachmentForms) {
  execRaw(
      "INSERT INTO messages (id, conversation_id, sender_id, attachment_url, attachment_type, "
      "created_at, updated_at) VALUES ('old', 'conv', 'u-a', '/x.png', 'image', "
      "'2025-03-01T09:30:00Z', ' 2025-03-01T10:30:00+01:00 ')");
  const auto old = must(store_->GetMessageByIDForUser(ctx_, {"old", "u-b"}));
  ASSERT_EQ(old.Attachments.size(), 1u);
  EXPECT_EQ(old.Attachments[0].URL, "/x.png");
  EXPECT_EQ(old.Kind, "");
  EXPECT_EQ(old.UpdatedAt, at(0));
  EXPECT_TRUE(store_->GetMessageByIDForUser(ctx_, {"old", "u-c"}).error().is(ErrForbidden));
  EXPECT_TRUE(store_->GetMessageByIDForUser(ctx_, {"nope", "u-a"}).error().is(ErrNotFound));

  execRaw("UPDATE messages SET attachments_json = '[{\"url\":' WHERE id = 'old'");
  const auto broken = store_->GetMessageByIDForUser(ctx_, {"old", "u-a"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().message().starts_with("decode message attachments: unmarshal attachments: "));
  const auto list = store_->ListConversationsByUser(ctx_, {"u-a", 0});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("decode conversation last message: "));
}

TEST_P(MessagesTest, OnlyTheSenderEditsAndDeletes) {
  sendText("m1", "conv", "u-a", "draft", 1);
  must(store_->ToggleMessageReaction(ctx_, {"r1", "m1", "u-b", "👍", at(2)}));

  const auto edited = must(store_->UpdateMessage(ctx_, {"m1", "u-a", "  final  ", at(3)}));
  EXPECT_EQ(edited.Content, "final");
  EXPECT_TRUE(edited.Edited);
  EXPECT_EQ(edited.UpdatedAt, at(3));
  EXPECT_EQ(edited.CreatedAt, at(1));

  EXPECT_TRUE(store_->UpdateMessage(ctx_, {"m1", "u-b", "x", at(4)}).error().is(ErrForbidden));
  EXPECT_TRUE(store_->UpdateMessage(ctx_, {"nope", "u-a", "x", at(4)}).error().is(ErrNotFound));
  EXPECT_TRUE(store_->SoftDeleteMessage(ctx_, {"m1", "u-b", at(4)}).error().is(ErrForbidden));
  EXPECT_TRUE(store_->SoftDeleteMessage(ctx_, {"nope", "u-a", at(4)}).error().is(ErrNotFound));

  const auto deleted = must(store_->SoftDeleteMessage(ctx_, {"m1", "u-a", at(5)}));
  EXPECT_TRUE(deleted.Deleted);
  EXPECT_TRUE(deleted.Edited);
  EXPECT_EQ(deleted.Kind, "text");
  EXPECT_FALSE(deleted.Content.has_value());
  EXPECT_FALSE(deleted.AttachmentURL.has_value());
  EXPECT_EQ(must(store_->SoftDeleteMessage(ctx_, {"m1", "u-a", at(6)})).UpdatedAt, at(6));

  const auto page =
      must(store_->ListMessagesByConversation(ctx_, {"conv", "u-a", std::nullopt, 0}));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_TRUE(page[0].Message.Deleted);
  EXPECT_EQ(page[0].Reactions->size(), 1u);
}

TEST_P(MessagesTest, ToggleAddsThenRemovesTheSameReaction) {
  sendText("m1", "conv", "u-a", "hi", 1);
  const auto added = must(store_->ToggleMessageReaction(ctx_, {" r1 ", "m1", "u-b", " 👍 ", at(2)}));
  EXPECT_EQ(added.Action, "added");
  EXPECT_EQ(added.Reaction.ID, "r1");
  EXPECT_EQ(added.Reaction.Emoji, "👍");
  EXPECT_EQ(added.Reaction.CreatedAt, at(2));

  const auto removed = must(store_->ToggleMessageReaction(ctx_, {"r2", "m1", "u-b", "👍", at(3)}));
  EXPECT_EQ(removed.Action, "removed");
  EXPECT_EQ(removed.Reaction.ID, "r1");

  must(store_->ToggleMessageReaction(ctx_, {"r3", "m1", "u-a", "🎉", at(4)}));
  EXPECT_EQ(must(store_->RemoveMessageReaction(ctx_, {"m1", "u-a", "🎉  "})).ID, "r3");
  EXPECT_TRUE(store_->RemoveMessageReaction(ctx_, {"m1", "u-a", "🎉"}).error().is(ErrNotFound));

  const struct {
    std::string message, user;
    const Error* sentinel;
  } refused[] = {{"m1", "u-c", &ErrForbidden}, {"nope", "u-a", &ErrNotFound}};
  for (const auto& c : refused) {
    EXPECT_TRUE(store_->ToggleMessageReaction(ctx_, {"r9", c.message, c.user, "👍", at(5)})
                    .error()
                    .is(*c.sentinel));
    EXPECT_TRUE(
        store_->RemoveMessageReaction(ctx_, {c.message, c.user, "👍"}).error().is(*c.sentinel));
  }
  EXPECT_EQ(queryRaw("SELECT COUNT(*) FROM reactions").at(0).at(0), "0");
}

}  // namespace
}  // namespace norvel::store::testing
