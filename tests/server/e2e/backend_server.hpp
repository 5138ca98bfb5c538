// The real server on either database, for end-to-end tests of behaviour that rests on the
// store: SQLite in the server's temporary directory, or a schema of its own on the PostgreSQL
// test server (NORVEL_TEST_POSTGRES_DSN), dropped when the test ends. Tests on PostgreSQL are
// skipped when no test server is configured.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {

enum class Backend { kSQLite, kPostgres };

struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<Backend>& info) const {
    return info.param == Backend::kSQLite ? "SQLite" : "PostgreSQL";
  }
};

// A schema of its own on the PostgreSQL test server; dropped when destroyed.
class ScratchSchema {
 public:
  explicit ScratchSchema(std::string serverDSN);
  ~ScratchSchema();
  ScratchSchema(const ScratchSchema&) = delete;
  ScratchSchema& operator=(const ScratchSchema&) = delete;
  // The server's DSN with this schema first on the search path.
  std::string dsn() const;

 private:
  void run(const std::string& sql) const;

  std::string serverDSN_;
  std::string name_;
};

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  // Settings of the server beyond those that name its database.
  virtual Environment extraSettings() const { return {}; }

  uint16_t port() const { return server_->port(); }
  HTTPResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& token = "") const;
  // The settings that name the server's database, for the operator's commands.
  Environment databaseSettings() const;
  // Registers with a fixed password and returns the token.
  std::string registerUser(const std::string& accountID) const;

  static boost::json::value parsed(const HTTPResponse& response);
  static std::string errorOf(const HTTPResponse& response);

  std::optional<ScratchSchema> schema_;
  std::optional<RunningServer> server_;
};

}  // namespace norvel::testing
