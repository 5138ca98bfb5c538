// The real server when its surroundings fail: a full disk under an upload, the upload directory
// taken away, and the PostgreSQL server restarted under load.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/server/e2e/api_helpers.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small tmpfs mounted for the test's life; `mounted()` is false where mounting is refused.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : path_(at) {
    fs::create_directories(path_);
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_)
      error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_)
      ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string error_;
};

TEST(Faults, AFullDiskFailsTheUploadAndLeavesNoPartialFile) {
  TempDir dir;
  const fs::path uploads = dir.path() / "small";
  SmallDisk disk(uploads, "1m");
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "); run as root to test";
  // With the free-space guard off, the write itself meets the full disk.
  RunningServer server({{"UPLOAD_DIR", uploads.string()}, {"UPLOAD_MIN_FREE", "0"}});
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  const Account alice = registerAccount(server.port(), "alice");
  registerAccount(server.port(), "bob");
  const std::string big(3 * 1024 * 1024, 'x');

  const HTTPResponse upload =
      postForm(server.port(), "/api/upload", alice, {{"file", big, "big.txt", "text/plain"}});
  EXPECT_EQ(upload.status, 500) << upload.body;
  EXPECT_EQ(errorOf(upload), "failed to upload file");
  EXPECT_TRUE(entriesOf(uploads).empty());

  const std::string conversation = [&] {
    const HTTPResponse started =
        request(server.port(), "POST", "/api/conversations",
                {bearer(alice), {"Content-Type", "application/json"}}, R"({"username":"bob"})");
    return std::string(parsedBody(started).at("conversation").at("id").as_string());
  }();
  const HTTPResponse message =
      postForm(server.port(), "/api/conversations/" + conversation + "/messages", alice,
               {{"content", "see attached"}, {"attachment", big, "big.txt", "text/plain"}});
  EXPECT_EQ(message.status, 500) << message.body;
  EXPECT_TRUE(entriesOf(uploads).empty());
  const HTTPResponse page = request(
      server.port(), "GET", "/api/conversations/" + conversation + "/messages", {bearer(alice)});
  EXPECT_EQ(parsedBody(page).as_array().size(), 0u) << page.body;

  // The space came back: a file that fits is stored.
  const HTTPResponse small =
      postForm(server.port(), "/api/upload", alice, {{"file", "fits", "small.txt", "text/plain"}});
  EXPECT_EQ(small.status, 201) << small.body;
  EXPECT_EQ(entriesOf(uploads).size(), 1u);
  EXPECT_NE(server.process().stderrText().find("status=500"), std::string::npos);
}

TEST(Faults, ARemovedUploadDirectoryGivesClearErrorsAndNoCrash) {
  RunningServer server;
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  const Account alice = registerAccount(server.port(), "alice");
  const fs::path uploads = server.dir() / "uploads";
  const HTTPResponse first =
      postForm(server.port(), "/api/upload", alice, {{"file", "one", "one.txt", "text/plain"}});
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string url = std::string(parsedBody(first).at("url").as_string());

  fs::remove_all(uploads);
  EXPECT_EQ(request(server.port(), "GET", url).status, 404);
  EXPECT_EQ(request(server.port(), "GET", "/static/uploads/").status, 404);

  // Something else in its place: uploads fail with their 500, the cause logged.
  std::ofstream(uploads) << "not a directory";
  const HTTPResponse blocked =
      postForm(server.port(), "/api/upload", alice, {{"file", "two", "two.txt", "text/plain"}});
  EXPECT_EQ(blocked.status, 500) << blocked.body;
  EXPECT_EQ(errorOf(blocked), "failed to upload file");
  EXPECT_EQ(request(server.port(), "GET", url).status, 404);
  EXPECT_NE(server.process().stderrText().find("status=500 method=POST path=/api/upload"),
            std::string::npos)
      << server.process().stderrText();

  // Gone altogether: the directory is made again and uploads work.
  fs::remove(uploads);
  const HTTPResponse again =
      postForm(server.port(), "/api/upload", alice, {{"file", "three", "3.txt", "text/plain"}});
  EXPECT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(
      request(server.port(), "GET", std::string(parsedBody(again).at("url").as_string())).body,
      "three");
  EXPECT_TRUE(server.process().running());
}

// A PostgreSQL server of the test's own, so that stopping it disturbs no other test.
class PrivateCluster {
 public:
  PrivateCluster() {
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored_)) {
      if (fs::exists(entry.path() / "bin" / "initdb"))
        bin_ = entry.path() / "bin";
    }
    if (bin_.empty())
      return;
    if (::geteuid() == 0) {
      run_ = {"runuser", "-u", "postgres", "--"};
      fs::permissions(dir_.path(), fs::perms::all);
    }
    available_ = pg("initdb", {"-D", data(), "-U", "norvel", "--auth=trust", "-E", "UTF8",
                               "--locale=C.UTF-8"}) &&
                 start();
  }
  ~PrivateCluster() {
    if (available_)
      pg("pg_ctl", {"-D", data(), "-m", "immediate", "stop"});
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  bool available() const { return available_; }
  std::string dsn() const {
    return "host=" + dir_.path().string() + " user=norvel dbname=postgres";
  }
  bool start() {
    return pg("pg_ctl", {"-D", data(), "-l", (dir_.path() / "log").string(), "-w", "-o",
                         "-c listen_addresses='' -c unix_socket_directories='" +
                             dir_.path().string() + "' -c fsync=off",
                         "start"});
  }
  bool stop() { return pg("pg_ctl", {"-D", data(), "-m", "fast", "-w", "stop"}); }

 private:
  std::string data() const { return (dir_.path() / "data").string(); }
  bool pg(const std::string& tool, std::vector<std::string> args) {
    std::vector<std::string> command = run_;
    command.push_back((bin_ / tool).string());
    command.insert(command.end(), args.begin(), args.end());
    const std::string program = command.front();
    command.erase(command.begin());
    const RunResult result = runProgram(program == "runuser" ? "/usr/sbin/runuser" : program,
                                        command, {{"PATH", "/usr/bin:/bin"}}, dir_.path());
    if (result.status != 0)
      ADD_FAILURE() << tool << ": " << result.out << result.err;
    return result.status == 0;
  }

  TempDir dir_;
  std::error_code ignored_;
  fs::path bin_;
  std::vector<std::string> run_;
  bool available_ = false;
};

TEST(Faults, RequestsFailWhilePostgreSQLIsDownAndSucceedOnceItIsBack) {
  if (std::getenv("NORVEL_TEST_POSTGRES_DSN") == nullptr)
    GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set: no PostgreSQL tests in this run";
  PrivateCluster cluster;
  ASSERT_TRUE(cluster.available());
  RunningServer server(
      {{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", cluster.dsn()}, {"REQUEST_TIMEOUT", "3s"}});
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  const Account alice = registerAccount(server.port(), "alice");
  const auto me = [&] {
    return request(server.port(), "GET", "/api/users/me", {bearer(alice)}).status;
  };
  ASSERT_EQ(me(), 200);

  // Load throughout: every answer is either right or the store's 500, never anything else.
  std::atomic<bool> done = false;
  std::atomic<int> unexpected = 0;
  std::vector<std::thread> load;
  for (int i = 0; i < 4; ++i) {
    load.emplace_back([&] {
      while (!done) {
        const int status = me();
        if (status != 200 && status != 500)
          ++unexpected;
      }
    });
  }
  ASSERT_TRUE(cluster.stop());
  EXPECT_EQ(me(), 500);
  const auto health = std::chrono::steady_clock::now();
  EXPECT_EQ(request(server.port(), "GET", "/healthz").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - health, 2s);
  ASSERT_TRUE(cluster.start());

  // Recovered without a restart: within a generous time every request succeeds again.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int streak = 0;
  while (streak < 20 && std::chrono::steady_clock::now() < deadline) {
    streak = me() == 200 ? streak + 1 : 0;
  }
  done = true;
  for (std::thread& thread : load)
    thread.join();
  EXPECT_EQ(streak, 20) << server.process().stderrText();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(
      request(server.port(), "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
              R"({"account_id":"alice","password":"secret"})")
          .status,
      200);
  EXPECT_TRUE(server.process().running());
}

}  // namespace
}  // namespace norvel::testing
