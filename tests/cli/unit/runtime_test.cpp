// The runtime's guards and the configuration save that every changing command goes through.
#include "cli/cmd/runtime.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/support/client_process.hpp"

namespace norvel::cmd {
namespace {

TEST(Runtime, EnsureRuntimeNamesTheFirstMissingPart) {
  EXPECT_EQ(ensureRuntime(nullptr).error().message(), "runtime is not initialized");
  Runtime runtime;
  EXPECT_EQ(ensureRuntime(&runtime).error().message(), "config store is not initialized");
  runtime.ConfigStore = config::Store("/tmp/x");
  EXPECT_EQ(ensureRuntime(&runtime).error().message(), "api client is not initialized");
  runtime.Client = std::make_shared<api::Client>();
  EXPECT_EQ(ensureRuntime(&runtime).error().message(), "stdin reader is not initialized");
  std::istringstream in;
  std::ostringstream out;
  runtime.Stdin = &in;
  EXPECT_EQ(ensureRuntime(&runtime).error().message(), "stdout writer is not initialized");
  runtime.Stdout = &out;
  EXPECT_EQ(ensureRuntime(&runtime).error().message(), "stderr writer is not initialized");
  runtime.Stderr = &out;
  EXPECT_TRUE(ensureRuntime(&runtime).has_value());

  EXPECT_EQ(ensureLoggedIn(runtime).error().message(),
            "not logged in; run `norvel login <account-id> <password>`");
  runtime.Config.Token = "tok";
  EXPECT_TRUE(ensureLoggedIn(runtime).has_value());
}

// bob is active; the command runs with --from alice.
class SaveWithFrom : public ::testing::Test {
 protected:
  void SetUp() override {
    clitest::writeFileText(path(), R"({"server_url": "http://global.example",
      "active_profile": "bob", "profiles": {
        "bob": {"server_url": "http://b.example", "token": "bob-token"},
        "alice": {"server_url": "http://a.example", "token": "alice-token"}}})");
    runtime.ConfigStore = config::NewStore(path());
    runtime.Config = runtime.ConfigStore->Load().value();
    runtime.Config.Token = "alice-token";
    runtime.Config.ActiveProfileServerURL = "http://a.example";
    runtime.fromOverride = fromProfileOverride{"bob",   "bob-token",   "http://b.example",
                                               "alice", "alice-token", "http://a.example"};
  }
  std::string path() const { return (home.path() / "config").string(); }
  config::Config stored() const { return config::NewStore(path()).Load().value(); }

  clitest::TempHome home;
  Runtime runtime;
};

TEST_F(SaveWithFrom, TheBorrowedTokenIsNeverWrittenIntoTheActiveProfile) {
  config::Config next = runtime.Config;
  next.Master = "quon";
  ASSERT_TRUE(saveRuntimeConfig(runtime, next).has_value());
  const config::Config after = stored();
  EXPECT_EQ(after.Profiles.at("bob").Token, "bob-token");
  EXPECT_EQ(after.Profiles.at("bob").ServerURL, "http://b.example");
  EXPECT_EQ(after.Profiles.at("bob").Master, "quon");
  EXPECT_EQ(after.Profiles.at("alice").Token, "alice-token");
  // The runtime now holds what a fresh load gives, and the client follows the active profile.
  EXPECT_EQ(runtime.Config.Token, "bob-token");
  EXPECT_EQ(runtime.Client->ServerURL(), "http://b.example");
  EXPECT_FALSE(runtime.fromOverride.has_value());
}

TEST_F(SaveWithFrom, ATokenClearedForTheBorrowedProfileIsClearedThere) {
  config::Config next = runtime.Config;
  next.Token.clear();
  ASSERT_TRUE(saveRuntimeConfig(runtime, next).has_value());
  const config::Config after = stored();
  EXPECT_EQ(after.Profiles.at("bob").Token, "bob-token");
  EXPECT_EQ(after.Profiles.at("alice").Token, "");
}

TEST_F(SaveWithFrom, SwitchingProfilesKeepsTheSwitchedToValues) {
  config::Config switched = runtime.Config;
  switched.ActiveProfile = "alice";
  ASSERT_TRUE(saveRuntimeConfig(runtime, switched).has_value());
  EXPECT_EQ(stored().ActiveProfile, "alice");
  EXPECT_EQ(stored().Profiles.at("alice").Token, "alice-token");
  EXPECT_EQ(stored().Profiles.at("bob").Token, "bob-token");
}

TEST_F(SaveWithFrom, ANewTokenSetByTheCommandIsKept) {
  config::Config relogged = runtime.Config;
  relogged.Token = "new-bob-token";
  ASSERT_TRUE(saveRuntimeConfig(runtime, relogged).has_value());
  EXPECT_EQ(stored().Profiles.at("bob").Token, "new-bob-token");
  EXPECT_EQ(stored().Profiles.at("alice").Token, "alice-token");
}

TEST(Runtime, ResolveStoredProfile) {
  config::Config configuration;
  configuration.Profiles["Alice"].Token = "a";
  configuration.Profiles["bob"].Token = "b";
  EXPECT_EQ(resolveStoredProfile(" bob ", configuration).value().first, "bob");
  EXPECT_EQ(resolveStoredProfile("ALICE", configuration).value().first, "Alice");
  EXPECT_EQ(resolveStoredProfile("", configuration).error().message(), "profile name is required");
  EXPECT_EQ(resolveStoredProfile("carol", configuration).error().message(),
            "profile \"carol\" not found; run `norvel login <account-id> <password>` first");
}

}  // namespace
}  // namespace norvel::cmd
