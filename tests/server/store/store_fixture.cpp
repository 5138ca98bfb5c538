#include "store_fixture.hpp"

#include "server/models/params.hpp"

namespace norvel::store::testing {

Time at(double seconds) {
  using namespace std::chrono;
  const Time base = sys_days(year(2025) / March / 1) + hours(9) + minutes(30);
  return base + round<nanoseconds>(duration<double>(seconds));
}

void StoreTest::SetUp() {
  if (onPostgres() && postgresTestDSN().empty()) {
    GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
  }
  database_ = must(TestDatabase::create(GetParam()));
  store_ = must(database_->open());
}

void StoreTest::TearDown() {
  if (store_) {
    EXPECT_TRUE(store_->close().has_value());
  }
  store_.reset();
  database_.reset();
}

void StoreTest::execRaw(std::string_view sql) const {
  must(rawConnection()->execScript(Context(), sql));
}

db::Rows StoreTest::queryRaw(std::string_view sql) const {
  return must(rawConnection()->query(Context(), sql, {}));
}

models::User StoreTest::createUser(const std::string& id, const std::string& accountID,
                                   const std::string& username) {
  return must(store_->createUser(ctx_, {id, accountID, username, "hash-" + id, at(0)}));
}

models::Conversation StoreTest::startConversation(const std::string& id, const std::string& userA,
                                                  const std::string& userB, double createdAt) {
  return must(store_->getOrCreateDirectConversation(ctx_, {id, userA, userB, at(createdAt)}));
}

models::Message StoreTest::sendText(const std::string& id, const std::string& conversationID,
                                    const std::string& senderID, const std::string& content,
                                    double createdAt) {
  models::CreateMessageParams params;
  params.id = id;
  params.conversationID = conversationID;
  params.senderID = senderID;
  params.content = content;
  params.kind = "text";
  params.createdAt = at(createdAt);
  params.updatedAt = at(createdAt);
  return must(store_->createMessage(ctx_, params));
}

INSTANTIATE_TEST_SUITE_P(Drivers, StoreTest, ::testing::Values(Driver::kSQLite, Driver::kPostgres),
                         DriverName());

}  // namespace norvel::store::testing
