// Help requests and flag parsing as a user meets them on the command line.
#include <gtest/gtest.h>

#include "tests/cli/support/client_process.hpp"

namespace norvel::clitest {
namespace {

const std::string kConfigSetHelp =
    "Persist a config value\n"
    "\n"
    "Usage:\n"
    "  norvel config set <key> <value> [flags]\n"
    "\n"
    "Flags:\n"
    "  --config <string>  Path to config file\n"
    "  --server-url <string>  Override server URL for this command\n"
    "  --from <string>  Use a specific profile for this command without switching the active "
    "profile\n"
    "  --json  Output command results as JSON when supported\n";

const std::string kConfigSetHelpJSON =
    R"({"command":"set","flags":[)"
    R"({"name":"config","type":"string","usage":"Path to config file"},)"
    R"({"name":"server-url","type":"string","usage":"Override server URL for this command"},)"
    R"({"name":"from","type":"string","usage":"Use a specific profile for this command without switching the active profile"},)"
    R"({"name":"json","type":"bool","usage":"Output command results as JSON when supported"}],)"
    R"("path":"norvel config set","short":"Persist a config value","subcommands":[],)"
    R"("use":"set <key> <value>"})"
    "\n";

// With LD_TRACE_LOADED_OBJECTS set the loader lists what it loads for the program and stops.
// Every command pays for that list, so it holds neither libcurl (opened at the first request)
// nor OpenSSL.
TEST(ClientStartup, LoadsNeitherLibcurlNorOpenSSL) {
  TempHome home;
  const RunResult listed = runClient(home.path(), {}, "", {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("libcurl"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("libcrypto"), std::string::npos) << listed.out;
}

class ClientHelp : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) { return runClient(home_.path(), args); }
  TempHome home_;
};

TEST_F(ClientHelp, EverySpellingOfAHelpRequestPrintsTheSameHelp) {
  const std::vector<std::vector<std::string>> requests = {
      {"help", "config", "set"},
      {"config", "help", "set"},
      {"config", "set", "--help"},
      {"config", "set", "-h"},
      {"config", "set", "master", "-h"},
      {"config", "set", "--", "x", "-h"},
      {"--config", "/nonexistent/dir/x", "config", "set", "--help"},
  };
  for (const auto& args : requests) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0) << args.back();
    EXPECT_EQ(result.out, kConfigSetHelp) << args.back();
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(home_.configPath())) << "help never loads or saves";
}

TEST_F(ClientHelp, JSONHelpOfACommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help", "config", "set", "--json"}, {"config", "set", "--json", "-h"}}) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kConfigSetHelpJSON);
  }
}

TEST_F(ClientHelp, RootWithoutArgumentsPrintsItsHelp) {
  const RunResult plain = run({});
  EXPECT_EQ(plain.status, 0);
  EXPECT_TRUE(
      plain.out.starts_with("CLI client for Norvel\n\nUsage:\n  norvel [flags]\n\n"
                            "Available Commands:\n"))
      << plain.out;
  EXPECT_NE(plain.out.find("\n  config             Inspect and update local CLI configuration\n"),
            std::string::npos);
  EXPECT_NE(plain.out.find("\n  profile            Manage saved login profiles\n"),
            std::string::npos);
  EXPECT_NE(plain.out.find("\nFlags:\n  --config <string>  Path to config file\n"),
            std::string::npos);

  const RunResult json = run({"--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.starts_with(R"({"command":"norvel","flags":[{"name":"config",)"));
  EXPECT_NE(json.out.find(R"("path":"norvel","short":"CLI client for Norvel","subcommands":[)"),
            std::string::npos);
  EXPECT_NE(json.out.find(R"({"name":"config","short":"Inspect and update local CLI )"
                          R"(configuration","use":"config"})"),
            std::string::npos);
  EXPECT_TRUE(json.out.ends_with("],\"use\":\"norvel\"}\n")) << json.out;
}

TEST_F(ClientHelp, GroupWithoutSubcommandPrintsItsHelp) {
  const RunResult plain = run({"profile"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out,
            "Manage saved login profiles\n\nUsage:\n  norvel profile [flags]\n\n"
            "Available Commands:\n"
            "  current            Print the active profile name\n"
            "  list               List saved profiles\n"
            "  switch             Switch to a saved profile\n\n"
            "Flags:\n"
            "  --config <string>  Path to config file\n"
            "  --server-url <string>  Override server URL for this command\n"
            "  --from <string>  Use a specific profile for this command without switching the "
            "active profile\n"
            "  --json  Output command results as JSON when supported\n");
  const RunResult json = run({"profile", "--json"});
  EXPECT_TRUE(json.out.starts_with(R"({"command":"profile",)")) << json.out;
}

TEST_F(ClientHelp, HelpNeverLoadsTheConfiguration) {
  writeFileText(home_.configPath(), "{not json");
  EXPECT_EQ(run({"--config", home_.configPath().string(), "help"}).status, 0);
  EXPECT_EQ(run({"help", "config", "path"}).status, 0);
  const RunResult broken = run({"config", "path"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("load config: decode config \"" + home_.configPath().string() +
                                     "\": "))
      << broken.err;
}

TEST_F(ClientHelp, FailuresPrintOnlyTheMessage) {
  writeFileText(home_.configPath(), "{not json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"nosuch"}, "unknown command: nosuch\n"},
      {{"help", "nosuch"}, "unknown command: nosuch\n"},
      {{"config", "nosuch", "--help"}, "unknown command: nosuch\n"},
      // Help resolution knows only persistent flags.
      {{"config", "set", "--nosuch", "--help"}, "unknown flag: --nosuch\n"},
      // A local flag of a subcommand before the subcommand's name.
      {{"-n", "5", "config", "path"}, "unknown shorthand flag: -n\n"},
      {{"--nosuch=1", "config", "path"}, "unknown flag: --nosuch\n"},
      {{"config", "path", "--config"}, "flag needs an argument: --config\n"},
      {{"--json=maybe", "config", "path"}, "invalid argument \"maybe\" for --json\n"},
      // A boolean flag never takes the next token, so "false" is a positional argument.
      {{"config", "path", "--json", "false"}, "accepts 0 arg(s), received 1\n"},
      // The validator runs before the hook: the broken file is not even read.
      {{"config", "path", "extra"}, "accepts 0 arg(s), received 1\n"},
      {{"profile", "switch"}, "accepts 1 arg(s), received 0\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ClientHelp, FlagValuesReachTheCommand) {
  const std::string config = home_.configPath().string();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"config", "path"}, config + "\n"},
      {{"--", "config", "path"}, config + "\n"},
      {{"--config", "  /tmp/x/c  ", "config", "path"}, "/tmp/x/c\n"},
      {{"config", "path", "--config=/tmp/a", "--config", "/tmp/b"}, "/tmp/b\n"},
      {{"--config=", "config", "path"}, config + "\n"},
      {{"--json", "config", "path"}, "{\"path\":\"" + config + "\"}\n"},
      {{"config", "path", "--json"}, "{\"path\":\"" + config + "\"}\n"},
      {{"config", "path", "--json=false"}, config + "\n"},
      {{"config", "path", "--json=1", "--json=F"}, config + "\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
}  // namespace norvel::clitest
