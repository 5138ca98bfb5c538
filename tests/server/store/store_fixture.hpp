// The fixture every store test runs under, once per driver, with small helpers to make rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/time.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/store.hpp"
#include "test_database.hpp"

namespace norvel::store::testing {

// The value of a result that must have succeeded; a failure ends the test with its message.
template <class T>
T must(Result<T> result) {
  if (!result)
    throw std::runtime_error(result.error().message());
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

// 1 March 2025 09:30:00 UTC plus `seconds`.
Time at(double seconds);

class StoreTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool onPostgres() const { return GetParam() == Driver::kPostgres; }

  // Opens a further store on the same database (another process, say).
  std::unique_ptr<Store> openAnother() const { return must(database_->open()); }
  std::unique_ptr<db::Connection> rawConnection() const { return must(database_->connect()); }
  // Runs statements directly on the database.
  void execRaw(std::string_view sql) const;
  db::Rows queryRaw(std::string_view sql) const;

  models::User createUser(const std::string& id, const std::string& accountID,
                          const std::string& username = "");
  models::Conversation startConversation(const std::string& id, const std::string& userA,
                                         const std::string& userB, double createdAt = 0);
  models::Message sendText(const std::string& id, const std::string& conversationID,
                           const std::string& senderID, const std::string& content,
                           double createdAt);

  Context ctx_;
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Store> store_;
};

// Test names carry the driver: Drivers/StoreTest.Name/SQLite.
struct DriverName {
  std::string operator()(const ::testing::TestParamInfo<Driver>& info) const {
    return driverName(info.param);
  }
};

}  // namespace norvel::store::testing
