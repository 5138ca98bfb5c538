// A fresh database for one test, on either driver: a file in a temporary directory for SQLite,
// a schema of its own on the test server for PostgreSQL (NORVEL_TEST_POSTGRES_DSN). Removed
// when the test ends, so tests can run in parallel.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/store.hpp"

namespace norvel::store::testing {

enum class Driver { kSQLite, kPostgres };

std::string driverName(Driver driver);

// The PostgreSQL test server's DSN, or empty when none is configured.
std::string postgresTestDSN();

class TestDatabase {
 public:
  static Result<std::unique_ptr<TestDatabase>> create(Driver driver);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Driver driver() const { return driver_; }
  const std::string& dsn() const { return dsn_; }

  Result<std::unique_ptr<Store>> open() const;
  // A connection of its own, for statements no store operation makes.
  Result<std::unique_ptr<db::Connection>> connect() const;

 private:
  TestDatabase(Driver driver, std::string dsn) : driver_(driver), dsn_(std::move(dsn)) {}

  Driver driver_;
  std::string dsn_;
  std::filesystem::path directory_;  // SQLite
  std::string schema_;               // PostgreSQL
};

}  // namespace norvel::store::testing
