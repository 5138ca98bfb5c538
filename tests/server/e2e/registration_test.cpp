// Who may register: REGISTRATION=closed refuses every registration before it costs anything;
// REGISTRATION=invite takes a code from `server invite create`, spent with the account it makes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/text.hpp"
#include "tests/server/e2e/backend_server.hpp"
#include "tests/server/e2e/server_threads.hpp"

namespace norvel::testing {
namespace {

std::string registerBody(const std::string& accountID, const std::string& inviteCode = "") {
  boost::json::object body{{"account_id", accountID}, {"password", "secret"}};
  if (!inviteCode.empty())
    body["invite_code"] = inviteCode;
  return boost::json::serialize(body);
}

// The last line a command printed.
std::string lastLine(const std::string& out) {
  auto lines = split(trimmed(out), "\n");
  return lines.empty() ? "" : lines.back();
}

class InviteRegistration : public BackendTest {
 protected:
  Environment extraSettings() const override { return {{"REGISTRATION", "invite"}}; }

  RunResult tool(const std::vector<std::string>& args) const {
    return runProgram(NORVEL_SERVER_BIN, args, databaseSettings(), server_->dir());
  }

  // A new invite's code.
  std::string createInvite(std::vector<std::string> flags = {}) const {
    flags.insert(flags.begin(), {"invite", "create"});
    const RunResult run = tool(flags);
    EXPECT_EQ(run.status, 0) << run.err;
    return lastLine(run.out);
  }

  HTTPResponse registerWith(const std::string& accountID, const std::string& code) const {
    return call("POST", "/api/auth/register", registerBody(accountID, code));
  }
};

TEST_P(InviteRegistration, ACodeRegistersAsManyAccountsAsItHasUses) {
  const std::string code = createInvite({"--uses", "2"});
  EXPECT_GE(code.size(), 22u);  // at least 128 bits
  EXPECT_EQ(
      code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos)
      << code;

  const std::string refused = R"({"error":"a valid invite code is required"})"
                              "\n";
  EXPECT_EQ(call("POST", "/api/auth/register", registerBody("alice")).body, refused);
  EXPECT_EQ(registerWith("alice", "not-a-code").body, refused);
  EXPECT_EQ(registerWith("alice", code + "x").status, 403);
  // Without a valid code nobody learns that a name is taken, nor whether the body is valid.
  EXPECT_EQ(registerWith("x", "not-a-code").status, 403);

  EXPECT_EQ(registerWith("alice", code).status, 201);
  // A refused registration spends nothing.
  EXPECT_EQ(registerWith("alice", code).status, 409);
  EXPECT_EQ(registerWith("x", code).status, 400);
  EXPECT_EQ(registerWith("bob", code).status, 201);
  EXPECT_EQ(registerWith("carol", code).body, refused);
  EXPECT_EQ(call("POST", "/api/auth/login", R"({"account_id":"bob","password":"secret"})").status,
            200);

  const RunResult list = tool({"invite", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto lines = split(trimmed(list.out), "\n");
  ASSERT_EQ(lines.size(), 2u) << list.out;
  EXPECT_TRUE(lines[0].starts_with("ID ")) << lines[0];
  EXPECT_NE(lines[1].find(" 2/2 "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("used up")) << lines[1];
  // The list never shows a code.
  EXPECT_EQ(list.out.find(code), std::string::npos);
}

TEST_P(InviteRegistration, ExpiredAndRevokedCodesRegisterNobody) {
  const std::string expiring = createInvite({"--expires", "1s"});
  const std::string byCode = createInvite();
  const std::string byID = createInvite({"--uses", "5", "--expires", "2d"});

  EXPECT_EQ(tool({"invite", "revoke", byCode}).status, 0);
  EXPECT_EQ(registerWith("alice", byCode).status, 403);

  RunResult list = tool({"invite", "list"});
  std::string id;
  for (const std::string& line : split(list.out, "\n")) {
    if (line.find(" 0/5 ") != std::string::npos)
      id = line.substr(0, line.find(' '));
  }
  ASSERT_EQ(id.size(), 12u) << list.out;
  const RunResult revoked = tool({"invite", "revoke", id});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "revoked invite " + id + "\n");
  EXPECT_EQ(registerWith("alice", byID).status, 403);
  const RunResult unknown = tool({"invite", "revoke", id});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "server: no invite " + id + "\n");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         !trimmed(tool({"invite", "list"}).out).ends_with("expired")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(registerWith("alice", expiring).status, 403);
  EXPECT_EQ(tool({"user", "list", "--json"}).out, "[]\n");
}

TEST_P(InviteRegistration, ClientsRacingForAOneUseCodeMakeOneAccount) {
  const std::string code = createInvite();
  constexpr int kClients = 50;
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      while (!go) {
        std::this_thread::yield();
      }
      const HTTPResponse response = registerWith("racer" + std::to_string(i), code);
      if (response.status == 201)
        ++created;
      else if (response.status == 403)
        ++refused;
    });
  }
  go = true;
  for (std::thread& client : clients)
    client.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), kClients - 1);
  const RunResult accounts = tool({"user", "list", "--json"});
  EXPECT_EQ(boost::json::parse(accounts.out).as_array().size(), 1u) << accounts.out;
}

TEST_P(InviteRegistration, CommandLineMistakesExitWithStatusTwo) {
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"invite"},
           {"invite", "make"},
           {"invite", "create", "--uses", "0"},
           {"invite", "create", "--uses", "many"},
           {"invite", "create", "--expires", "7w"},
           {"invite", "create", "--expires", "-1d"},
           {"invite", "create", "extra"},
           {"invite", "list", "extra"},
           {"invite", "revoke"},
       }) {
    const RunResult run = tool(args);
    EXPECT_EQ(run.status, 2) << join(args, " ") << ": " << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, InviteRegistration,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgres), BackendName());

bool sqliteHasTable(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql =
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
      found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return found;
}

TEST(ClosedRegistration, RefusesEveryRegistrationWithoutHashingAndTheOperatorStillAddsAccounts) {
  RunningServer server(Environment{{"REGISTRATION", "closed"}});
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  const long before = bcryptTicks(server.process().pid());
  for (int i = 0; i < 200; ++i) {
    const std::string body = i % 2 ? registerBody("user" + std::to_string(i)) : "not even JSON";
    const HTTPResponse response = request(server.port(), "POST", "/api/auth/register",
                                          {{"Content-Type", "application/json"}}, body);
    ASSERT_EQ(response.status, 403);
    ASSERT_EQ(response.body, R"({"error":"registration is closed"})"
                             "\n");
  }
  EXPECT_EQ(bcryptTicks(server.process().pid()), before);

  const RunResult added =
      runProgram(NORVEL_SERVER_BIN, {"user", "add", "alice"}, {}, server.dir(), "a password\n");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(request(server.port(), "POST", "/api/auth/login", {},
                    R"({"account_id":"alice","password":"a password"})")
                .status,
            200);
}

TEST(OpenRegistration, IsTheDefaultAndTakesNoInviteCode) {
  RunningServer server;
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  EXPECT_EQ(
      request(server.port(), "POST", "/api/auth/register", {}, registerBody("alice", "code")).body,
      R"({"error":"invalid JSON body"})"
      "\n");
  EXPECT_EQ(request(server.port(), "POST", "/api/auth/register", {}, registerBody("alice")).status,
            201);
  EXPECT_FALSE(sqliteHasTable(server.dir() / "norvel.sqlite", "invites"));
}

TEST(Registration, AnUnknownModeStopsStartUp) {
  TempDir dir;
  const RunResult run =
      runProgram(NORVEL_SERVER_BIN, {}, {{"REGISTRATION", "invites"}}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("REGISTRATION: unsupported value invites"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace norvel::testing
