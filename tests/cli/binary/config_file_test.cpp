// The configuration file as the client reads and writes it: location, permissions, layout,
// normalisation on load and on save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/cli/support/client_process.hpp"

namespace norvel::clitest {
namespace {

const std::string kDefaultURL = NORVEL_DEFAULT_SERVER_URL;

class ConfigFile : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) { return runClient(home_.path(), args); }
  std::string file() const { return readFileText(home_.configPath()); }
  void write(const std::string& text) const { writeFileText(home_.configPath(), text); }
  TempHome home_;
};

TEST_F(ConfigFile, WithoutAFileTheDefaultsApply) {
  const RunResult result = run({"config", "get", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"server_url\":\"" + kDefaultURL + "\"}\n");
  EXPECT_EQ(run({"profile", "current"}).err, "no active profile\n");
  EXPECT_FALSE(std::filesystem::exists(home_.configPath())) << "reading never creates the file";
}

TEST_F(ConfigFile, SaveCreatesOwnerOnlyDirectoryAndFileAndLeavesNoTemporaryFile) {
  ASSERT_EQ(run({"config", "set", "master", "quon"}).status, 0);
  struct stat dir {};
  struct stat file {};
  ASSERT_EQ(::stat(home_.configPath().parent_path().c_str(), &dir), 0);
  ASSERT_EQ(::stat(home_.configPath().c_str(), &file), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0700);
  EXPECT_EQ(file.st_mode & 07777, 0600);
  EXPECT_EQ(this->file(),
            "{\n  \"server_url\": \"" + kDefaultURL + "\",\n  \"master\": \"quon\"\n}\n");

  // An existing file readable by others becomes owner-only on the next save.
  ::chmod(home_.configPath().c_str(), 0644);
  ASSERT_EQ(run({"config", "set", "master", "bob"}).status, 0);
  ASSERT_EQ(::stat(home_.configPath().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home_.configPath().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"config"});
}

TEST_F(ConfigFile, LoadNormalisesAndSaveWritesTheCanonicalLayout) {
  write(R"({
    "SERVER_URL": "HTTPS://Example.com/api/",
    "token": " stale-top-level ",
    "active_profile": " alice ",
    "unknown_key": [1, 2],
    "profiles": {
      " alice ": {
        "server_url": "",
        "token": " tok-a ",
        "master": " quon ",
        "last_read_conversation_id": "c9",
        "read_sessions": {
          " c1 ": {"conversation_id": "", "username": " bob ",
                   "index_to_message": {"1": "m1", "2": "m2", "10": "m10"},
                   "last_read_message": " m1 "}
        }
      },
      "   ": {"server_url": "http://dropped.example"},
      "bob": {"server_url": "http://b.example:9000/", "token": ""}
    }
  })");
  const RunResult set = run({"config", "set", "master", "<m&m>"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "<m&m>\n");

  // Index keys sort as text; the working copy is mirrored at the top level.
  EXPECT_EQ(file(), R"({
  "server_url": "https://Example.com/api",
  "token": "tok-a",
  "master": "\u003cm\u0026m\u003e",
  "active_profile": "alice",
  "profiles": {
    "alice": {
      "username": "alice",
      "server_url": ")" +
                        kDefaultURL + R"(",
      "token": "tok-a",
      "master": "\u003cm\u0026m\u003e",
      "read_sessions": {
        "c1": {
          "conversation_id": "c1",
          "username": "bob",
          "index_to_message": {
            "1": "m1",
            "10": "m10",
            "2": "m2"
          },
          "last_read_message": "m1"
        }
      }
    },
    "bob": {
      "username": "bob",
      "server_url": "http://b.example:9000"
    }
  },
  "read_sessions": {
    "c1": {
      "conversation_id": "c1",
      "username": "bob",
      "index_to_message": {
        "1": "m1",
        "10": "m10",
        "2": "m2"
      },
      "last_read_message": "m1"
    }
  }
}
)");
}

TEST_F(ConfigFile, LegacySingleAccountFileStaysSingleAccount) {
  write(R"({"server_url": "http://a.example", "token": "t1"})");
  EXPECT_EQ(run({"profile", "list", "--json"}).out, "{\"profiles\":[]}\n");
  ASSERT_EQ(run({"config", "set", "master", "x"}).status, 0);
  EXPECT_EQ(file(),
            "{\n  \"server_url\": \"http://a.example\",\n  \"token\": \"t1\",\n"
            "  \"master\": \"x\"\n}\n");
}

TEST_F(ConfigFile, StaleActiveProfileFallsBackToTheTopLevelAccount) {
  write(R"({"server_url": "http://a.example", "token": "t0", "master": "m0",
            "active_profile": "ghost"})");
  EXPECT_EQ(run({"profile", "current"}).err, "no active profile\n");
  EXPECT_EQ(run({"config", "get", "master"}).out, "m0\n");
  ASSERT_EQ(run({"config", "set", "master", "m1"}).status, 0);
  EXPECT_EQ(file(),
            "{\n  \"server_url\": \"http://a.example\",\n  \"token\": \"t0\",\n"
            "  \"master\": \"m1\"\n}\n");
}

TEST_F(ConfigFile, ServerURLsAreCheckedAndNormalisedOnLoad) {
  struct Case {
    std::string file;
    std::string out;
    std::string err;
  };
  const std::string path = home_.configPath().string();
  const Case cases[] = {
      {R"({"server_url": "HTTP://Example.com/api/"})", "http://Example.com/api\n", ""},
      {R"({"server_url": "https://h.example/"})", "https://h.example\n", ""},
      {R"({"server_url": "   "})", kDefaultURL + "\n", ""},
      {"  \n ", kDefaultURL + "\n", ""},
      {"null", kDefaultURL + "\n", ""},
      {R"({"server_url": "ftp://h.example"})", "",
       "load config: server_url must start with http:// or https://\n"},
      {R"({"server_url": "localhost:8080"})", "",
       "load config: server_url must start with http:// or https://\n"},
      {R"({"server_url": "http://"})", "", "load config: server_url host is required\n"},
      {R"({"profiles": {" a ": {"server_url": "mailto:x@y"}}})", "",
       "load config: invalid profile \"a\": server_url must start with http:// or https://\n"},
      {R"({"server_url": 5})", "",
       "load config: decode config \"" + path +
           "\": cannot decode number into text field \"server_url\"\n"},
      {R"({"profiles": []})", "",
       "load config: decode config \"" + path +
           "\": cannot decode array into field \"profiles\"\n"},
  };
  for (const Case& c : cases) {
    write(c.file);
    const RunResult result = run({"config", "get", "server_url"});
    EXPECT_EQ(result.out, c.out) << c.file;
    EXPECT_EQ(result.err, c.err) << c.file;
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
  }
}

TEST_F(ConfigFile, AnUnreadableFileIsAnError) {
  std::filesystem::create_directories(home_.configPath());  // a directory where the file should be
  const RunResult result = run({"config", "path"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "load config: read config \"" + home_.configPath().string() + "\": read " +
                            home_.configPath().string() + ": is a directory\n");
}

}  // namespace
}  // namespace norvel::clitest
