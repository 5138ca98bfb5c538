// The profile and config commands over a configuration with two saved profiles.
#include <gtest/gtest.h>

#include "cli/config/store.hpp"
#include "tests/cli/support/client_process.hpp"

namespace norvel::clitest {
namespace {

// bob is active and logged in; alice is logged out.
const std::string kTwoProfiles = R"({
  "server_url": "http://global.example",
  "active_profile": "bob",
  "profiles": {
    "bob": {"username": "bob", "server_url": "http://b.example", "token": "secret-bob-token",
            "master": "quon"},
    "alice": {"username": "alice", "server_url": "http://a.example", "master": "m-a"}
  }
})";

class ProfileAndConfig : public ::testing::Test {
 protected:
  void SetUp() override { writeFileText(home_.configPath(), kTwoProfiles); }
  RunResult run(const std::vector<std::string>& args) { return runClient(home_.path(), args); }
  config::Config stored() const {
    auto loaded = config::makeStore(home_.configPath().string()).load();
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(config::Config{});
  }
  TempHome home_;
};

TEST_F(ProfileAndConfig, ListAndCurrent) {
  EXPECT_EQ(run({"profile", "list"}).out, "  alice logged_out\n* bob\n");
  EXPECT_EQ(run({"profile", "list", "--json"}).out,
            R"({"profiles":[{"active":false,"logged_in":false,"name":"alice"},)"
            R"({"active":true,"logged_in":true,"name":"bob"}]})"
            "\n");
  EXPECT_EQ(run({"profile", "current"}).out, "bob\n");
  EXPECT_EQ(run({"profile", "current", "--json"}).out, "{\"profile\":\"bob\"}\n");
}

TEST_F(ProfileAndConfig, SwitchFindsTheProfileWhateverItsLetterCase) {
  const RunResult result = run({"profile", "switch", "ALICE"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "switched to alice\n");
  EXPECT_EQ(run({"profile", "current"}).out, "alice\n");
  EXPECT_EQ(run({"config", "get", "master"}).out, "m-a\n");

  const config::Config after = stored();
  EXPECT_EQ(after.profiles.at("bob").token, "secret-bob-token");
  EXPECT_EQ(after.profiles.at("bob").master, "quon");
  EXPECT_EQ(after.token, "");
  EXPECT_EQ(run({"profile", "switch", "bob", "--json"}).out,
            "{\"profile\":\"bob\",\"status\":\"switched\"}\n");

  EXPECT_EQ(run({"profile", "switch", "nosuch"}).err,
            "profile \"nosuch\" not found; run `norvel login <account-id> <password>` first\n");
  EXPECT_EQ(run({"profile", "switch", "  "}).err, "profile name is required\n");
}

TEST_F(ProfileAndConfig, GetReadsOneKeyOrTheWholeConfigurationWithTokensRedacted) {
  EXPECT_EQ(run({"config", "get", "Master"}).out, "quon\n");
  EXPECT_EQ(run({"config", "get", " SERVER_URL "}).out, "http://global.example\n");
  EXPECT_EQ(run({"config", "get", "master", "--json"}).out,
            "{\"key\":\"master\",\"value\":\"quon\"}\n");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "get"}, {"config", "get", "   "}, {"config", "get", "--json"}}) {
    const RunResult whole = run(args);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.out.find("secret-bob-token"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("[redacted]"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("\"active_profile\""), std::string::npos) << whole.out;
  }
  EXPECT_TRUE(run({"config", "get"}).out.starts_with("{\n  \"server_url\": "));
  EXPECT_TRUE(run({"config", "get", "--json"}).out.starts_with("{\"server_url\":"));
}

TEST_F(ProfileAndConfig, KeyAndArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"config", "get", "token"},
       "unsupported config key \"token\"; supported keys: master, server_url\n"},
      {{"config", "set", "Token", "x"},
       "unsupported config key \"token\"; supported keys: master, server_url\n"},
      {{"config", "set", " ", "x"}, "config key is required\n"},
      {{"config", "unset", ""}, "config key is required\n"},
      {{"config", "get", "a", "b"}, "accepts at most 1 arg(s)\n"},
      {{"config", "set", "master"}, "accepts 2 arg(s), received 1\n"},
      {{"profile", "list", "x"}, "accepts 0 arg(s), received 1\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(ProfileAndConfig, SetAndUnsetChangeOnlyTheirKey) {
  EXPECT_EQ(run({"config", "set", "master", "  zed  "}).out, "zed\n");
  EXPECT_EQ(run({"config", "set", "server_url", "http://new.example/"}).out,
            "http://new.example\n");
  config::Config after = stored();
  EXPECT_EQ(after.profiles.at("bob").master, "zed");
  EXPECT_EQ(after.profiles.at("alice").master, "m-a");
  EXPECT_EQ(after.serverURL, "http://new.example");
  EXPECT_EQ(after.profiles.at("bob").serverURL, "http://b.example");
  EXPECT_EQ(after.profiles.at("bob").token, "secret-bob-token");

  EXPECT_EQ(run({"config", "unset", "master"}).out, "\n");
  EXPECT_EQ(run({"config", "unset", "master", "--json"}).out,
            "{\"key\":\"master\",\"value\":\"\"}\n");
  EXPECT_EQ(run({"config", "unset", "server_url"}).out,
            std::string(NORVEL_DEFAULT_SERVER_URL) + "\n");
  after = stored();
  EXPECT_EQ(after.profiles.at("bob").master, "");
  EXPECT_EQ(after.profiles.at("alice").master, "m-a");
  EXPECT_EQ(after.serverURL, NORVEL_DEFAULT_SERVER_URL);
}

TEST_F(ProfileAndConfig, AnInvalidServerURLLeavesTheFileAsItWas) {
  const std::string before = readFileText(home_.configPath());
  const RunResult result = run({"config", "set", "server_url", "ftp://x.example"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "save config: server_url must start with http:// or https://\n");
  EXPECT_EQ(readFileText(home_.configPath()), before);
}

TEST_F(ProfileAndConfig, FromBorrowsAProfileWithoutLeakingItsToken) {
  writeFileText(home_.configPath(), R"({
    "server_url": "http://global.example",
    "active_profile": "bob",
    "profiles": {
      "bob": {"server_url": "http://b.example", "token": "bob-token", "master": "quon"},
      "alice": {"server_url": "http://a.example", "token": "alice-token"}
    }
  })");
  // The active profile's master stays in use; only the token and server come from --from.
  EXPECT_EQ(run({"--from", "ALICE", "config", "get", "master"}).out, "quon\n");

  ASSERT_EQ(run({"--from", "alice", "config", "set", "master", "q2"}).status, 0);
  const config::Config after = stored();
  EXPECT_EQ(after.activeProfile, "bob");
  EXPECT_EQ(after.profiles.at("bob").token, "bob-token");
  EXPECT_EQ(after.profiles.at("bob").serverURL, "http://b.example");
  EXPECT_EQ(after.profiles.at("bob").master, "q2");
  EXPECT_EQ(after.profiles.at("alice").token, "alice-token");
  EXPECT_EQ(after.token, "bob-token");

  EXPECT_EQ(run({"--from", "nosuch", "config", "path"}).err,
            "--from profile: profile \"nosuch\" not found; run `norvel login <account-id> "
            "<password>` first\n");
}

TEST_F(ProfileAndConfig, AnInvalidServerURLFlagFailsAtStart) {
  const RunResult result = run({"--server-url", "http://h.example?x=1", "config", "path"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "initialize API client: server URL must not contain a query string\n");
}

}  // namespace
}  // namespace norvel::clitest
