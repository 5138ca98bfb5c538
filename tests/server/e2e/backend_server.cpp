#include "backend_server.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace norvel::testing {

namespace {

std::string postgresServerDSN() {
  const char* dsn = std::getenv("NORVEL_TEST_POSTGRES_DSN");
  return dsn != nullptr ? dsn : "";
}

std::string uniqueSchemaName() {
  std::random_device random;
  return "e2e_" + std::to_string(random()) + "_" + std::to_string(random());
}

}  // namespace

ScratchSchema::ScratchSchema(std::string serverDSN)
    : serverDSN_(std::move(serverDSN)), name_(uniqueSchemaName()) {
  run("CREATE SCHEMA " + name_);
}

ScratchSchema::~ScratchSchema() {
  run("DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
}

std::string ScratchSchema::dsn() const {
  // Later settings of a key=value DSN override earlier ones.
  return serverDSN_ + " options='-csearch_path=" + name_ + "'";
}

void ScratchSchema::run(const std::string& sql) const {
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(serverDSN_.c_str()),
                                                          PQfinish);
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                       PQclear);
  EXPECT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection.get());
}

void BackendTest::SetUp() {
  Environment env = extraSettings();
  if (GetParam() == Backend::kPostgres) {
    const std::string serverDSN = postgresServerDSN();
    if (serverDSN.empty())
      GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
    schema_.emplace(serverDSN);
    env.insert_or_assign("DB_DRIVER", "postgres");
    env.insert_or_assign("POSTGRES_DSN", schema_->dsn());
  }
  server_.emplace(env);
  ASSERT_TRUE(server_->ready()) << server_->process().stderrText();
}

HTTPResponse BackendTest::call(const std::string& method, const std::string& target,
                               const std::string& body, const std::string& token) const {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty())
    headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty())
    headers.emplace_back("Content-Type", "application/json");
  return request(port(), method, target, headers, body);
}

Environment BackendTest::databaseSettings() const {
  if (schema_)
    return {{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", schema_->dsn()}};
  return {{"SQLITE_DSN", (server_->dir() / "norvel.sqlite").string()}};
}

std::string BackendTest::registerUser(const std::string& accountID) const {
  const HTTPResponse response = call(
      "POST", "/api/auth/register", R"({"account_id":")" + accountID + R"(","password":"secret"})");
  EXPECT_EQ(response.status, 201) << accountID << " " << response.body;
  if (response.status != 201)
    return "";
  return std::string(parsed(response).at("token").as_string());
}

boost::json::value BackendTest::parsed(const HTTPResponse& response) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(response.body, ec);
  EXPECT_FALSE(ec) << response.body;
  return value;
}

std::string BackendTest::errorOf(const HTTPResponse& response) {
  const boost::json::value value = parsed(response);
  if (!value.is_object() || !value.as_object().contains("error"))
    return "";
  return std::string(value.at("error").as_string());
}

}  // namespace norvel::testing
