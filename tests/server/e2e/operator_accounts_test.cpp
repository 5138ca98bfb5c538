// `server user ...` run against a running server's database, on SQLite and PostgreSQL: each
// change reaches the server on its next request.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "tests/server/e2e/backend_server.hpp"

namespace norvel::testing {
namespace {

// Works on one database from two sides: tool() runs the command in a process of its own, while
// login() and statusOfMe() ask the running server over HTTP. A change made by the first must show
// in the second without a restart.
class OperatorAccounts : public BackendTest {
 protected:
  // The command gets the database settings and working directory of the server, so both mean the
  // same database. The optional input keeps "nothing given" apart from an empty input, which is a
  // case of its own for passwords.
  RunResult tool(const std::vector<std::string>& args,
                 std::optional<std::string> input = std::nullopt) const {
    return runProgram(NORVEL_SERVER_BIN, args, databaseSettings(), server_->dir(),
                      std::move(input));
  }

  // The status of a login, and its token when it succeeded.
  std::pair<int, std::string> login(const std::string& accountID,
                                    const std::string& password) const {
    // The body is built by the JSON library, so passwords with blanks or special characters arrive
    // unchanged.
    boost::json::object body{{"account_id", accountID}, {"password", password}};
    const HTTPResponse response = call("POST", "/api/auth/login", boost::json::serialize(body));
    // On failure the second member holds the error text instead of a token, which lets a test
    // compare status and message together.
    if (response.status != 200)
      return {response.status, errorOf(response)};
    return {200, std::string(parsed(response).at("token").as_string())};
  }

  // Gives 200 while the session of the token lives and 401 once it has ended.
  int statusOfMe(const std::string& token) const {
    return call("GET", "/api/users/me", "", token).status;
  }
};

TEST_P(OperatorAccounts, ListsEveryAccountWithItsSessionsAndLock) {
  // Registration opens a session too, so alice has two after the login below. Bob has one, which
  // his lock takes away, and carl keeps one.
  registerUser("alice");
  ASSERT_EQ(login("alice", "secret").first, 200);
  registerUser("bob");
  // The call registers carl and uses his token at once to change the username, so that account ID
  // and username differ in one row.
  ASSERT_EQ(call("PATCH", "/api/users/me", R"({"username":"bobby"})", registerUser("carl")).status,
            200);
  ASSERT_EQ(tool({"user", "lock", "bob"}).status, 0);

  const RunResult asJSON = tool({"user", "list", "--json"});
  ASSERT_EQ(asJSON.status, 0) << asJSON.err;
  const boost::json::array accounts = boost::json::parse(asJSON.out).as_array();
  ASSERT_EQ(accounts.size(), 3u) << asJSON.out;
  // Rows are compared by position. Order of registration and order by account ID are the same
  // here, so the test does not tell which of them the list follows.
  const std::vector<std::tuple<std::string, std::string, int64_t, bool>> expected = {
      {"alice", "alice", 2, false}, {"bob", "bob", 0, true}, {"carl", "bobby", 1, false}};
  for (size_t i = 0; i < accounts.size(); ++i) {
    const boost::json::object& account = accounts[i].as_object();
    // An exact count, so a field added to the output, such as a secret, fails the test.
    EXPECT_EQ(account.size(), 5u);
    EXPECT_EQ(account.at("account_id").as_string(), std::get<0>(expected[i]));
    EXPECT_EQ(account.at("username").as_string(), std::get<1>(expected[i]));
    EXPECT_TRUE(std::string(account.at("created_at").as_string()).ends_with("Z"));
    EXPECT_EQ(account.at("sessions").as_int64(), std::get<2>(expected[i]));
    EXPECT_EQ(account.at("locked").as_bool(), std::get<3>(expected[i]));
  }

  const RunResult asText = tool({"user", "list"});
  ASSERT_EQ(asText.status, 0) << asText.err;
  const auto lines = split(asText.out, "\n");
  ASSERT_EQ(lines.size(), 5u) << asText.out;  // a header, three accounts, the final newline
  EXPECT_TRUE(lines[0].starts_with("ACCOUNT ID  USERNAME  CREATED")) << lines[0];
  EXPECT_TRUE(lines[2].starts_with("bob ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" 0         yes")) << lines[2];
}

TEST_P(OperatorAccounts, AddFollowsEveryRuleOfRegistration) {
  registerUser("taken");
  // Holder now has the username nickname while its account ID stays the same. Adding an account
  // nickname thus clashes with a username, where taken clashes with an account ID.
  ASSERT_EQ(
      call("PATCH", "/api/users/me", R"({"username":"nickname"})", registerUser("holder")).status,
      200);
  struct Case {
    std::string accountID;
    std::string input;
    int status;
    std::string output;    // standard output, or standard error when the status is not 0
    std::string password;  // logs in when the account was created
  };
  // The password is the first line of the input, without its \n or \r\n; blanks are kept and a
  // missing newline is accepted. The rejected lengths, 3 and 73, lie just outside 4-72. The NUL
  // case passes its length of 9 because the string would otherwise end at the NUL, leaving "nul",
  // which is refused for its length instead.
  const Case cases[] = {
      {"carol", "a password\n", 0, "created account carol\n", "a password"},
      {"dave", "from windows\r\nignored\n", 0, "created account dave\n", "from windows"},
      {"erin", "  kept blanks  ", 0, "created account erin\n", "  kept blanks  "},
      {"taken", "a password\n", 1, "server: account_id already exists\n", ""},
      {"nickname", "a password\n", 1, "server: username already exists\n", ""},
      {"x", "a password\n", 1, "server: account_id must be 3-32 characters\n", ""},
      {"bad name", "a password\n", 1,
       "server: account_id may contain only letters, numbers, dot, underscore, and hyphen\n", ""},
      {"frank", "abc\n", 1, "server: password must be 4-72 characters\n", ""},
      {"frank", std::string(73, 'p') + "\n", 1, "server: password must be 4-72 characters\n", ""},
      {"frank", "", 1, "server: password is required\n", ""},
      {"frank", std::string("nul\0byte\n", 9), 1,
       "server: password must not contain NUL characters\n", ""},
  };
  for (const Case& c : cases) {
    const RunResult run = tool({"user", "add", c.accountID}, c.input);
    EXPECT_EQ(run.status, c.status) << c.accountID << ": " << run.err;
    EXPECT_EQ(c.status == 0 ? run.out : run.err, c.output) << c.accountID;
    // Logging in proves which password was stored, for example that the \r of a Windows line did
    // not become part of it.
    if (c.status == 0) {
      EXPECT_EQ(login(c.accountID, c.password).first, 200) << c.accountID;
    }
  }
  // Each row for frank was refused, so none of them may have left an account behind.
  EXPECT_EQ(login("frank", "a password").first, 401);
}

TEST_P(OperatorAccounts, LockEndsEverySessionAndRefusesLoginsUntilUnlocked) {
  const std::string token = registerUser("alice");
  // A second account shows that the lock reaches no further than the one named.
  const std::string bystander = registerUser("bob");
  ASSERT_EQ(statusOfMe(token), 200);

  RunResult run = tool({"user", "lock", "alice"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "locked alice; every session ended\n");
  EXPECT_EQ(statusOfMe(token), 401);
  // The answer does not tell the client that the account is locked, even though the password is
  // right.
  EXPECT_EQ(login("alice", "secret"), std::pair(401, std::string("invalid credentials")));
  EXPECT_EQ(statusOfMe(bystander), 200);
  // Locking twice is not an error, but the output says that the lock was there before.
  EXPECT_EQ(tool({"user", "lock", "alice"}).out, "already locked: alice; every session ended\n");

  run = tool({"user", "unlock", "alice"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "unlocked alice\n");
  EXPECT_EQ(login("alice", "secret").first, 200);
  EXPECT_EQ(tool({"user", "unlock", "alice"}).out, "not locked: alice\n");
}

TEST_P(OperatorAccounts, NewPasswordEndsEverySessionAndAKeepsALock) {
  const std::string first = registerUser("alice");
  // Together with the session from registration this makes two, and the new password must end
  // both.
  const std::string second = login("alice", "secret").second;
  RunResult run = tool({"user", "password", "alice"}, "new secret\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "new password for alice; every session ended\n");
  EXPECT_EQ(statusOfMe(first), 401);
  EXPECT_EQ(statusOfMe(second), 401);
  EXPECT_EQ(login("alice", "secret").first, 401);
  EXPECT_EQ(login("alice", "new secret").first, 200);

  // The command applies the same length rule as registration.
  run = tool({"user", "password", "alice"}, "abc\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "server: password must be 4-72 characters\n");

  // The right new password is refused while the lock stands and accepted after the unlock. The
  // refusal thus comes from the lock, and the password was changed in spite of it.
  ASSERT_EQ(tool({"user", "lock", "alice"}).status, 0);
  ASSERT_EQ(tool({"user", "password", "alice"}, "third secret\n").status, 0);
  EXPECT_EQ(login("alice", "third secret").first, 401);
  ASSERT_EQ(tool({"user", "unlock", "alice"}).status, 0);
  EXPECT_EQ(login("alice", "third secret").first, 200);
}

TEST_P(OperatorAccounts, SessionsEndEndsOneAccountsSessionsOnly) {
  const std::string first = registerUser("alice");
  const std::string second = login("alice", "secret").second;
  const std::string bystander = registerUser("bob");
  const RunResult run = tool({"user", "sessions", "end", "alice"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Two sessions: one from registration and one from the login. The account is not locked by this,
  // so the login at the end succeeds.
  EXPECT_EQ(run.out, "ended 2 sessions of alice\n");
  EXPECT_EQ(statusOfMe(first), 401);
  EXPECT_EQ(statusOfMe(second), 401);
  EXPECT_EQ(statusOfMe(bystander), 200);
  EXPECT_EQ(login("alice", "secret").first, 200);
}

TEST_P(OperatorAccounts, AnUnknownAccountIsAClearErrorWithStatusOne) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"user", "password", "nobody"},
        {"user", "lock", "nobody"},
        {"user", "unlock", "nobody"},
        {"user", "sessions", "end", "nobody"}}) {
    // The same input goes to each command, so the password command has one to read and fails on
    // the account, not on a missing password.
    const RunResult run = tool(args, "a password\n");
    EXPECT_EQ(run.status, 1) << args[1];
    EXPECT_EQ(run.err, "server: no account nobody\n") << args[1];
    EXPECT_EQ(run.out, "") << args[1];
  }
}

// A login checks the password (tens of milliseconds of bcrypt) before it makes its session; a
// lock that commits meanwhile must still win.
TEST_P(OperatorAccounts, LoginsRacingALockLeaveNoLiveSession) {
  registerUser("alice");
  // The threads use these by reference, so they must stay alive until the join below.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> tokens;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        auto [status, token] = login("alice", "secret");
        if (status == 200) {
          std::lock_guard lock(mutex);
          tokens.push_back(token);
        }
      }
    });
  }
  // The lock comes once logins succeed, so others are checking the password as it commits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The guard has a scope of its own, so the mutex is free during the sleep and the clients can
  // store their tokens. The deadline keeps the test from hanging if no login succeeds.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (!tokens.empty())
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const RunResult run = tool({"user", "lock", "alice"});
  stop = true;  // the logins in flight finish before the tokens are checked
  // Joined before any ASSERT, because a fatal failure returns from the test and destroying a
  // running thread ends the whole process. After the join the tokens can be read without the
  // mutex.
  for (std::thread& client : clients)
    client.join();
  ASSERT_EQ(run.status, 0) << run.err;
  // Without a token the loop below would pass without checking anything.
  ASSERT_FALSE(tokens.empty());
  // This covers tokens handed out before the lock and those of logins that were under way while it
  // was set.
  for (const std::string& token : tokens)
    EXPECT_EQ(statusOfMe(token), 401);
}

INSTANTIATE_TEST_SUITE_P(Backends, OperatorAccounts,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgres), BackendName());

TEST(OperatorTools, ADatabaseThatDoesNotExistIsNeitherOpenedNorCreated) {
  TempDir dir;
  // The working directory is the same empty directory, so a file created under any name would show
  // in the last check. SQLite by default creates a database that is missing when it is opened.
  const RunResult run =
      runProgram(NORVEL_SERVER_BIN, {"user", "list"},
                 {{"SQLITE_DSN", (dir.path() / "missing.sqlite").string()}}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "server: no database at " + (dir.path() / "missing.sqlite").string() +
                         " (SQLITE_DSN names the server's)\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace norvel::testing
