// `server backup` against a server that keeps writing: the copy is whole, owner-only, and holds
// every message acknowledged before it began.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/server/e2e/live_support.hpp"

namespace norvel::testing {
namespace {

class Backup : public LiveServer {
 protected:
  RunResult backup(const std::vector<std::string>& args, Environment env = {}) const {
    env.try_emplace("SQLITE_DSN", (server_->dir() / "norvel.sqlite").string());
    std::vector<std::string> all{"backup"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(NORVEL_SERVER_BIN, all, env, server_->dir());
  }
};

// The rows of one query on the copy, each row's columns joined by "|".
std::vector<std::string> queryFile(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db.get());
  std::vector<std::string> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = sqlite3_column_text(statement, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

TEST_F(Backup, ACopyTakenWhileSixteenClientsWriteIsWholeAndHoldsEveryAcknowledgedMessage) {
  const Account hub = registerUser("hub");
  std::vector<std::pair<Account, std::string>> writers;
  for (int i = 0; i < 16; ++i) {
    const Account writer = registerUser("writer" + std::to_string(i));
    writers.emplace_back(writer, conversationWith(writer, "hub"));
  }

  std::mutex mutex;
  std::set<std::string> acknowledged;  // guarded by mutex
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (const auto& [writer, conversation] : writers) {
    clients.emplace_back([&, writer, conversation] {
      for (int n = 0; !stop; ++n) {
        const HTTPResponse sent =
            call("POST", "/api/conversations/" + conversation + "/messages",
                 R"({"content":"message )" + std::to_string(n) + "\"}", writer.token);
        if (sent.status != 201) {
          ++failures;
          continue;
        }
        std::lock_guard lock(mutex);
        acknowledged.insert(std::string(parsed(sent).at("id").as_string()));
      }
    });
  }
  // The backup begins once more than two messages per writer are acknowledged, however slow the
  // machine.
  std::set<std::string> beforeBackup;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (beforeBackup.size() <= 2 * writers.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    beforeBackup = acknowledged;
  }
  const RunResult run = backup({"copy.sqlite"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (std::thread& client : clients)
    client.join();

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(run.out.starts_with("backed up ")) << run.out;
  const auto copy = server_->dir() / "copy.sqlite";
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(queryFile(copy, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto stored = queryFile(copy, "SELECT id FROM messages");
  const std::set<std::string> inCopy(stored.begin(), stored.end());
  ASSERT_GT(beforeBackup.size(), 2 * writers.size());
  for (const std::string& id : beforeBackup)
    EXPECT_TRUE(inCopy.contains(id)) << id;
  EXPECT_EQ(queryFile(copy, "SELECT COUNT(*) FROM users"), std::vector<std::string>{"17"});
  // Nothing is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(server_->dir()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

TEST_F(Backup, RefusesWhatItCannotDoClearly) {
  std::ofstream(server_->dir() / "taken.sqlite") << "keep me";
  struct Case {
    std::vector<std::string> args;
    Environment env;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{"taken.sqlite"}, {}, 1, "server: taken.sqlite exists already: name a new file\n"},
      {{}, {}, 2, "server: backup: takes one file name\n"},
      {{"missing-dir/copy.sqlite"}, {}, 1, "server: backup: create missing-dir/copy.sqlite"},
      {{"copy.sqlite"},
       {{"SQLITE_DSN", (server_->dir() / "none.sqlite").string()}},
       1,
       "server: no database at " + (server_->dir() / "none.sqlite").string()},
      // Said without connecting: the DSN names no server at all.
      {{"copy.sqlite"},
       {{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", "host=/nonexistent"}},
       2,
       "server: backup copies SQLite databases; this one is PostgreSQL (DB_DRIVER=postgres).\n"
       "Take its backup with pg_dump, for example:\n"
       "  pg_dump --format=custom --file=norvel.dump \"$POSTGRES_DSN\"\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = backup(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(server_->dir() / "copy.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(server_->dir() / "none.sqlite"));
  std::string kept;
  std::getline(std::ifstream(server_->dir() / "taken.sqlite"), kept);
  EXPECT_EQ(kept, "keep me");
}

}  // namespace
}  // namespace norvel::testing
