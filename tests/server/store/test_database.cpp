#include "test_database.hpp"

#include <cstdlib>

#include "common/random.hpp"
#include "common/text.hpp"
#include "server/store/db/postgres.hpp"
#include "server/store/db/sqlite.hpp"
#include "server/store/open.hpp"

namespace norvel::store::testing {

namespace {

std::string uniqueName() {
  std::string name = randomUUIDv4().value();
  std::erase(name, '-');
  return name;
}

// The server DSN with the test's schema first on the search path.
std::string withSearchPath(const std::string& dsn, const std::string& schema) {
  if (dsn.starts_with("postgres://") || dsn.starts_with("postgresql://")) {
    const char separator = dsn.find('?') == std::string::npos ? '?' : '&';
    return dsn + separator + "options=-csearch_path%3D" + schema;
  }
  return dsn + " options='-csearch_path=" + schema + "'";
}

Result<void> execOn(std::string_view dsn, std::string_view sql) {
  auto conn = db::connectPostgres(Context(), dsn);
  if (!conn)
    return fail(conn.error());
  return (*conn)->execScript(Context(), sql);
}

}  // namespace

std::string driverName(Driver driver) {
  return driver == Driver::kSQLite ? "SQLite" : "PostgreSQL";
}

std::string postgresTestDSN() {
  const char* dsn = std::getenv("NORVEL_TEST_POSTGRES_DSN");
  return dsn != nullptr ? trimmed(dsn) : std::string();
}

Result<std::unique_ptr<TestDatabase>> TestDatabase::create(Driver driver) {
  const std::string name = uniqueName();
  if (driver == Driver::kSQLite) {
    const auto directory = std::filesystem::temp_directory_path() / ("norvel-store-" + name);
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
      return fail("create temp dir: " + ec.message());
    std::unique_ptr<TestDatabase> database(
        new TestDatabase(driver, (directory / "norvel.sqlite").string()));
    database->directory_ = directory;
    return database;
  }
  const std::string server = postgresTestDSN();
  if (server.empty())
    return fail("NORVEL_TEST_POSTGRES_DSN is not set");
  const std::string schema = "test_" + name;
  if (auto ok = execOn(server, "CREATE SCHEMA " + schema); !ok) {
    return wrapped(ok.error(), "create schema");
  }
  std::unique_ptr<TestDatabase> database(new TestDatabase(driver, withSearchPath(server, schema)));
  database->schema_ = schema;
  return database;
}

TestDatabase::~TestDatabase() {
  if (!directory_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
  if (!schema_.empty())
    (void)execOn(postgresTestDSN(), "DROP SCHEMA " + schema_ + " CASCADE");
}

Result<std::unique_ptr<Store>> TestDatabase::open() const {
  return driver_ == Driver::kSQLite ? openSQLiteStore(Context(), dsn_)
                                    : openPostgresStore(Context(), dsn_);
}

Result<std::unique_ptr<db::Connection>> TestDatabase::connect() const {
  if (driver_ == Driver::kPostgres)
    return db::connectPostgres(Context(), dsn_);
  auto conn = db::openSQLite(dsn_);
  if (!conn)
    return fail(conn.error());
  if (auto ok =
          (*conn)->execScript(Context(), "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON");
      !ok) {
    return fail(ok.error());
  }
  return conn;
}

}  // namespace norvel::store::testing
