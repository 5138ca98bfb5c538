// The real server binary started with different environments: its start-up lines, its exit
// status on fatal failures.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/text.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

// The log lines without their "YYYY/MM/DD HH:MM:SS " prefix (checked here too).
std::vector<std::string> logLines(const std::string& text) {
  std::vector<std::string> lines;
  // Pieces that come out empty, such as the one a final newline can leave, have no prefix to check
  // and are skipped.
  for (const std::string& line : split(text, "\n")) {
    if (line.empty())
      continue;
    // The prefix is 20 characters long: in "2026/01/02 03:04:05 " the slashes stand at 4 and 7,
    // spaces at 10 and 19, a colon at 13, and the message starts at 20.
    EXPECT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line[7], '/');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], ' ');
    lines.push_back(line.substr(20));
  }
  return lines;
}

// Waits until the server has logged `count` lines (or exited).
std::vector<std::string> waitForLines(ChildProcess& server, size_t count) {
  // Bounds the wait, so a server that hangs without logging fails the caller's size check instead
  // of blocking the run.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto lines = logLines(server.stderrText());
    // An exited server logs no more, so its lines are returned even when there are too few. The
    // result may also hold more than `count` lines; callers have to check the size before
    // indexing.
    if (lines.size() >= count || !server.running())
      return lines;
    std::this_thread::sleep_for(20ms);
  }
  return logLines(server.stderrText());
}

TEST(Startup, WithNoEnvironmentUsesEveryDefault) {
  TempDir dir;
  // The child gets no settings and runs in the temporary directory, which is where the relative
  // defaults ./norvel.sqlite and ./uploads end up.
  ChildProcess server(NORVEL_SERVER_BIN, {}, {}, dir.path());
  const auto lines = waitForLines(server, 6);
  ASSERT_GE(lines.size(), 6u) << server.stderrText();
  // Only the first six lines are compared, because a seventh depends on whether the fixed default
  // port is free on this machine.
  EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"norvel server listening on :8080", "db driver: sqlite",
                                      "sqlite dsn: ./norvel.sqlite", "cors allowed origins: *",
                                      "upload dir: ./uploads", "web push enabled: false"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "uploads"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "norvel.sqlite"));
  // If another program holds :8080 the seventh line says so; otherwise it serves.
  if (lines.size() > 6) {
    EXPECT_TRUE(lines[6].starts_with("server stopped: listen tcp :8080: bind: "));
  }
}

TEST(Startup, ReadsItsSettingsTrimmed) {
  TempDir dir;
  const uint16_t port = freePort();
  // Surrounding blanks are dropped from values, a DB_DRIVER of blanks counts as unset and gives
  // sqlite, and empty list entries vanish: "a.example, ,b.example," becomes "a.example,b.example".
  // The unusable POSTGRES_DSN shows that it is ignored while the driver is sqlite.
  ChildProcess server(NORVEL_SERVER_BIN, {},
                      {{"SERVER_ADDR", " 127.0.0.1:" + std::to_string(port) + " "},
                       {"DB_DRIVER", "   "},
                       {"SQLITE_DSN", " data.sqlite "},
                       {"CORS_ALLOWED_ORIGINS", "a.example, ,b.example,"},
                       {"UPLOAD_DIR", " files/inner "},
                       {"POSTGRES_DSN", "host=/nonexistent"}},
                      dir.path());
  const auto lines = waitForLines(server, 6);
  // Exactly six here: the port was picked as a free one, so no line about a failed bind may
  // follow.
  ASSERT_EQ(lines.size(), 6u) << server.stderrText();
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "norvel server listening on 127.0.0.1:" + std::to_string(port), "db driver: sqlite",
                "sqlite dsn: data.sqlite", "cors allowed origins: a.example,b.example",
                "upload dir: files/inner", "web push enabled: false"}));
  // The "listening" line is logged before a bind failure would be, so it doesn't prove that the
  // port is open yet. Wait for the port itself before sending a request.
  ASSERT_TRUE(waitForPort(port));
  EXPECT_EQ(request(port, "GET", "/healthz").body, "{\"status\":\"ok\"}\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "files/inner"));
  // The missing parent directory is created too. The mask keeps only the nine read, write and
  // execute bits, so a set-group-ID bit inherited from the temporary directory can't upset the
  // comparison.
  EXPECT_EQ(
      std::filesystem::status(dir.path() / "files").permissions() & std::filesystem::perms::all,
      std::filesystem::perms(0755));
}

TEST(Startup, StopsWithOneLineAndStatusOneOnFatalFailures) {
  TempDir dir;
  // A regular file where a directory is needed makes the mkdir of plainfile/uploads fail with "not
  // a directory".
  std::ofstream(dir.path() / "plainfile") << "x";
  // Despite its name this port is free: it is the address for cases that don't set one. The
  // occupied port is the one `holder` listens on.
  const uint16_t busyPort = freePort();
  RunningServer holder;  // occupies a port for the address-in-use case
  ASSERT_TRUE(holder.ready());
  const std::string busy = "127.0.0.1:" + std::to_string(holder.port());

  struct Case {
    Environment env;
    std::string lastLine;
  };
  // Each text is compared as a prefix. " Postgres " is trimmed and lower-cased into a supported
  // driver, so it fails only on connecting, and the expected text stops before the varying reason.
  // "postgresql" is no alias. Durations need a unit and must be above zero, so "25", "-1s" and
  // "0ms" are all refused.
  const Case cases[] = {
      {{{"DB_DRIVER", "postgresql"}},
       "failed to initialize store: unsupported DB_DRIVER: postgresql"},
      {{{"DB_DRIVER", "mysql"}}, "failed to initialize store: unsupported DB_DRIVER: mysql"},
      {{{"DB_DRIVER", " Postgres "}}, "failed to initialize store: "},
      {{{"UPLOAD_DIR", "plainfile/uploads"}},
       "failed to create upload dir: mkdir plainfile/uploads: not a directory"},
      {{{"SERVER_ADDR", busy}},
       "server stopped: listen tcp " + busy + ": bind: address already in use"},
      {{{"SERVER_ADDR", "nonsense"}},
       "server stopped: listen tcp nonsense: missing port in address"},
      {{{"EVENT_STREAM_HEARTBEAT_INTERVAL", "25"}},
       "invalid settings: EVENT_STREAM_HEARTBEAT_INTERVAL: invalid duration 25"},
      {{{"WATCHER_PRESENCE_TTL", "-1s"}},
       "invalid settings: WATCHER_PRESENCE_TTL: invalid duration -1s"},
      {{{"WATCHER_PRESENCE_TTL", "0ms"}},
       "invalid settings: WATCHER_PRESENCE_TTL: invalid duration 0ms"},
      {{{"EVENT_REPLAY_WINDOW", "5"}}, "invalid settings: EVENT_REPLAY_WINDOW: invalid duration 5"},
      {{{"EVENT_FANOUT", "redis"}},
       "invalid settings: EVENT_FANOUT: unsupported value redis (use postgres)"},
      {{{"EVENT_FANOUT", "postgres"}}, "EVENT_FANOUT=postgres requires DB_DRIVER=postgres"},
      {{{"UPLOAD_STORE", "s3"}},
       "invalid settings: UPLOAD_STORE: unsupported value s3 (use dir or postgres)"},
      {{{"UPLOAD_STORE", "postgres"}}, "UPLOAD_STORE=postgres requires DB_DRIVER=postgres"},
  };
  for (const Case& c : cases) {
    Environment env = c.env;
    // try_emplace leaves an address set by the case alone; the others get the free port, so a
    // clash on :8080 can't hide the failure under test.
    env.try_emplace("SERVER_ADDR", "127.0.0.1:" + std::to_string(busyPort));
    ChildProcess server(NORVEL_SERVER_BIN, {}, env, dir.path());
    ASSERT_EQ(server.wait(), 1) << c.lastLine;
    // Read after wait() has returned, so the final line is already written.
    const auto lines = logLines(server.stderrText());
    ASSERT_FALSE(lines.empty());
    // Only the last line is matched, since a failure to bind comes after the ordinary start-up
    // lines.
    EXPECT_TRUE(lines.back().starts_with(c.lastLine)) << lines.back();
    // The cases that set DB_DRIVER all name something other than sqlite, so none of them may
    // report an sqlite DSN.
    for (const std::string& line : lines)
      EXPECT_FALSE(line.starts_with("sqlite dsn:") && env.contains("DB_DRIVER"));
  }
}

}  // namespace
}  // namespace norvel::testing

namespace norvel::testing {
namespace {

// A fresh database on the test PostgreSQL server, dropped afterwards.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(std::string serverDSN) : serverDSN_(std::move(serverDSN)) {
    // The pid keeps test processes running side by side on one machine apart. The random part
    // can't do that alone, because std::rand gives the same sequence in each process unless it is
    // seeded.
    name_ = "norvel_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand());
    run("CREATE DATABASE " + name_);
  }
  // FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
  // IF EXISTS covers a CREATE that never succeeded.
  ~ScratchDatabase() { run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
  // Later settings of a libpq DSN override earlier ones.
  std::string dsn() const { return serverDSN_ + " dbname=" + name_; }

 private:
  // Connects with the server's own DSN, not dsn(), since PostgreSQL refuses to drop the database a
  // session is connected to. It is a separate void function because ASSERT_* returns from the
  // enclosing function and can't be used directly in a constructor or destructor.
  void run(const std::string& sql) {
    PGconn* connection = PQconnectdb(serverDSN_.c_str());
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    PGresult* result = PQexec(connection, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
  }

  std::string serverDSN_;
  std::string name_;
};

TEST(Startup, OpensPostgreSQLWhenChosen) {
  const char* serverDSN = std::getenv("NORVEL_TEST_POSTGRES_DSN");
  if (serverDSN == nullptr)
    GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
  // Outlives the servers started in the loop below, so the drop comes after they are gone.
  ScratchDatabase database(serverDSN);

  // POSTGRES_DSN wins over DATABASE_URL; DATABASE_URL stands in when it is unset.
  const Environment settings[] = {
      {{"DB_DRIVER", " Postgres "},
       {"POSTGRES_DSN", database.dsn()},
       {"DATABASE_URL", "host=/nonexistent"}},
      {{"DB_DRIVER", "postgres"}, {"DATABASE_URL", database.dsn()}},
  };
  for (const Environment& env : settings) {
    RunningServer server(env);
    ASSERT_TRUE(server.ready()) << server.process().stderrText();
    const auto lines = logLines(server.process().stderrText());
    // One line fewer than with sqlite, because no DSN is logged for PostgreSQL.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "db driver: postgres");
    for (const std::string& line : lines)
      EXPECT_FALSE(line.starts_with("sqlite dsn")) << line;
    // Registering shows that the database is really used. Both passes share it, so the first can
    // create the account (201) and the second finds it taken (409).
    const HTTPResponse registered = request(server.port(), "POST", "/api/auth/register", {},
                                            R"({"account_id":"pgalice","password":"secret"})");
    EXPECT_TRUE(registered.status == 201 || registered.status == 409) << registered.body;
  }

  TempDir dir;
  // libpq takes a host that starts with a slash as a socket directory, so this fails without
  // touching the network.
  ChildProcess broken(
      NORVEL_SERVER_BIN, {},
      {{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", "host=/nonexistent-socket-dir dbname=x"}},
      dir.path());
  ASSERT_EQ(broken.wait(), 1);
  const auto lines = logLines(broken.stderrText());
  // The store is opened before the start-up lines are logged, so its failure stands alone.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("failed to initialize store: ")) << lines[0];
  // A DSN can carry a password and must not be copied into the log. The searched text spans two
  // settings because libpq's own message may name the socket directory by itself.
  EXPECT_EQ(broken.stderrText().find("nonexistent-socket-dir dbname"), std::string::npos);
}

}  // namespace
}  // namespace norvel::testing
