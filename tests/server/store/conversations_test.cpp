// Direct conversations on both drivers, including two requests racing to start the same one.
#include <latch>
#include <thread>

#include "store_fixture.hpp"

namespace norvel::store::testing {
namespace {

class ConversationsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped())
      return;
    createUser("b-user", "bob", "bob");
    createUser("a-user", "alice");  // no username: shown by its account ID
    createUser("c-user", "carol", "carol");
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, ConversationsTest,
                         ::testing::Values(Driver::kSQLite, Driver::kPostgres), DriverName());

TEST_P(ConversationsTest, OnePerPairWhoeverStartsIt) {
  const auto first = startConversation("conv-1", "b-user", "a-user", 1);
  EXPECT_EQ(first.id, "conv-1");
  EXPECT_EQ(first.participantA, "a-user");
  EXPECT_EQ(first.participantB, "b-user");
  EXPECT_EQ(first.title, "");
  EXPECT_EQ(first.createdAt, at(1));

  const auto again = startConversation("conv-2", "a-user", "b-user", 2);
  EXPECT_EQ(again.id, "conv-1");
  EXPECT_EQ(again.createdAt, at(1));

  const auto self =
      store_->getOrCreateDirectConversation(ctx_, {"conv-3", "a-user", "a-user", at(3)});
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message(), "forbidden");
  EXPECT_TRUE(self.error().is(kForbidden));
  EXPECT_EQ(queryRaw("SELECT COUNT(*) FROM conversations").at(0).at(0), "1");

  const auto unknown =
      store_->getOrCreateDirectConversation(ctx_, {"conv-4", "a-user", "zz", at(4)});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("insert conversation: "))
      << unknown.error().message();
}

TEST_P(ConversationsTest, DetailsAndTitleAreForParticipantsOnly) {
  startConversation("conv-1", "a-user", "b-user");
  const auto details = must(store_->getConversationByIDForUser(ctx_, {"conv-1", "b-user"}));
  EXPECT_EQ(details.participantA.id, "a-user");
  EXPECT_EQ(details.participantA.username, "alice");
  EXPECT_EQ(details.participantB.username, "bob");
  EXPECT_FALSE(details.watcherPresence.has_value());

  const struct {
    std::string conversation, user;
    const Error* sentinel;
  } refused[] = {{"conv-1", "c-user", &kForbidden}, {"conv-9", "a-user", &kNotFound}};
  for (const auto& c : refused) {
    EXPECT_TRUE(
        store_->getConversationByIDForUser(ctx_, {c.conversation, c.user}).error().is(*c.sentinel));
    EXPECT_TRUE(store_->updateConversationTitle(ctx_, {c.conversation, c.user, "T"})
                    .error()
                    .is(*c.sentinel));
  }

  EXPECT_EQ(must(store_->updateConversationTitle(ctx_, {"conv-1", "a-user", " Plans "})).title,
            " Plans ");
  EXPECT_EQ(must(store_->updateConversationTitle(ctx_, {"conv-1", "b-user", "   "})).title, "");
  EXPECT_EQ(queryRaw("SELECT title FROM conversations").at(0).at(0), std::nullopt);
}

TEST_P(ConversationsTest, ListRanksByNewestActivity) {
  startConversation("conv-1", "a-user", "b-user", 10);  // messages at 20 and 30
  startConversation("conv-2", "a-user", "c-user", 25);  // no message
  sendText("m1", "conv-1", "b-user", "Hi\nCWD: /Users/alice/src/site/\nHostname: build-3.local",
           20);
  sendText("m2", "conv-1", "a-user", "CWD: /tmp/other\nHostname: elsewhere", 30);

  const auto list = must(store_->listConversationsByUser(ctx_, {"a-user", 0}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].conversation.id, "conv-1");
  EXPECT_EQ(list[0].otherUser.username, "bob");
  ASSERT_TRUE(list[0].lastMessage.has_value());
  EXPECT_EQ(list[0].lastMessage->id, "m2");
  EXPECT_EQ(list[0].sessionFolder, "site");
  EXPECT_EQ(list[0].sessionHostname, "build-3.local");

  EXPECT_EQ(list[1].conversation.id, "conv-2");
  EXPECT_FALSE(list[1].lastMessage.has_value());
  EXPECT_EQ(list[1].sessionFolder, "");

  // Bob sees alice by her account ID.
  EXPECT_EQ(must(store_->listConversationsByUser(ctx_, {"b-user", 0})).at(0).otherUser.username,
            "alice");
  EXPECT_EQ(must(store_->listConversationsByUser(ctx_, {"a-user", 1})).size(), 1u);

  // A deleted newest message is listed as stored; equal times go to the larger conversation ID.
  must(store_->softDeleteMessage(ctx_, {"m2", "a-user", at(31)}));
  sendText("m3", "conv-2", "c-user", "same time", 30);
  const auto tied = must(store_->listConversationsByUser(ctx_, {"a-user", 0}));
  EXPECT_EQ(tied.at(0).conversation.id, "conv-2");
  ASSERT_TRUE(tied.at(1).lastMessage.has_value());
  EXPECT_TRUE(tied.at(1).lastMessage->deleted);
  EXPECT_FALSE(tied.at(1).lastMessage->content.has_value());
}

TEST_P(ConversationsTest, ConcurrentStartsEndWithOneConversation) {
  for (int round = 0; round < 8; ++round) {
    const std::string me = "racer-" + std::to_string(round);
    createUser(me, me);
    std::latch start(2);
    Result<models::Conversation> results[2] = {fail("not run"), fail("not run")};
    std::jthread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::jthread([&, i] {
        start.arrive_and_wait();
        const std::string id = me + "-conv-" + std::to_string(i);
        results[i] = i == 0
                         ? store_->getOrCreateDirectConversation(ctx_, {id, me, "a-user", at(i)})
                         : store_->getOrCreateDirectConversation(ctx_, {id, "a-user", me, at(i)});
      });
    }
    for (auto& thread : threads)
      thread.join();
    ASSERT_TRUE(results[0]) << results[0].error().message();
    ASSERT_TRUE(results[1]) << results[1].error().message();
    EXPECT_EQ(results[0]->id, results[1]->id);
  }
  EXPECT_EQ(queryRaw("SELECT COUNT(*) FROM conversations").at(0).at(0), "8");
}

// The loser of the race: another connection inserts the pair after this call looked for it and
// before its own insert; the call must answer with the winner's conversation.
TEST_P(ConversationsTest, LoserOfTheRaceGetsTheWinnersConversation) {
  auto winner = rawConnection();
  must(winner->exec(ctx_, winner->beginStatement(), {}));
  must(winner->exec(ctx_,
                    "INSERT INTO conversations (id, participant_a, participant_b, created_at) "
                    "VALUES ('winner', 'a-user', 'b-user', '2025-03-01T09:30:00Z')",
                    {}));

  Result<models::Conversation> loser = fail("not run");
  std::jthread call([&] {
    loser = store_->getOrCreateDirectConversation(ctx_, {"loser", "b-user", "a-user", at(1)});
  });
  if (onPostgres()) {
    // Commit only once the loser's insert waits on the winner's row, so the loser has found
    // nothing and inserted; its insert then fails on the unique pair.
    const std::string winnerPID =
        *must(winner->query(ctx_, "SELECT pg_backend_pid()", {})).at(0).at(0);
    auto observer = rawConnection();
    const std::string waiting = "SELECT COUNT(*) FROM pg_stat_activity WHERE " + winnerPID +
                                " = ANY(pg_blocking_pids(pid))";
    while (must(observer->query(ctx_, waiting, {})).at(0).at(0) == "0") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  must(winner->exec(ctx_, "COMMIT", {}));
  call.join();
  ASSERT_TRUE(loser) << loser.error().message();
  EXPECT_EQ(loser->id, "winner");
  EXPECT_EQ(queryRaw("SELECT COUNT(*) FROM conversations").at(0).at(0), "1");
}

}  // namespace
}  // namespace norvel::store::testing
