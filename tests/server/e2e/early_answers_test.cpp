// A client that sends its whole body before it reads (curl without `Expect`, most scripts) still
// reads the answer the server gave before the body: the server drains what follows, within a
// bound of time and bytes, instead of closing on unread data (which the client sees as a reset).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/server/e2e/api_helpers.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kUploads = 20;

class EarlyAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.process().stderrText();
    alice_ = registerAccount(server_.port(), "alice");
    bystander_ = std::thread([this] {
      while (!done_) {
        const HTTPResponse response =
            request(server_.port(), "GET", "/api/users/me", {bearer(alice_)});
        if (response.status == 200)
          ++bystanderServed_;
        else
          ++bystanderFailed_;
      }
    });
  }

  void TearDown() override {
    done_ = true;
    if (bystander_.joinable())
      bystander_.join();
    EXPECT_EQ(bystanderFailed_.load(), 0);
    EXPECT_GT(bystanderServed_.load(), 0);
  }

  // An upload form of `fileBytes`, sent whole on a raw socket before anything is read.
  std::optional<HTTPResponse> uploadFirstReadLater(const std::string& token, size_t fileBytes) {
    const std::string body = formBody({{"file", std::string(fileBytes, 'x'), "big.pdf", ""}});
    Connection connection(server_.port());
    connection.send("POST /api/upload HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Type: " + formContentType() +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return connection.read(20s);
  }

  RunningServer server_;
  Account alice_;
  std::thread bystander_;
  std::atomic<bool> done_{false};
  std::atomic<int> bystanderServed_{0};
  std::atomic<int> bystanderFailed_{0};
};

TEST_F(EarlyAnswers, ARawSocketThatSendsEverythingFirstReadsEveryAnswer) {
  for (int i = 0; i < kUploads; ++i) {
    const auto tooLarge = uploadFirstReadLater(alice_.token, 30 << 20);
    ASSERT_TRUE(tooLarge) << "upload " << i << " of 30 MiB: no answer";
    EXPECT_EQ(tooLarge->status, 413);
    const auto unknown = uploadFirstReadLater("not-a-token", 15 << 20);
    ASSERT_TRUE(unknown) << "upload " << i << " of 15 MiB: no answer";
    EXPECT_EQ(unknown->status, 401);
  }
  EXPECT_TRUE(entriesOf(server_.dir() / "uploads").empty());
}

TEST_F(EarlyAnswers, CurlWithoutExpectReadsEveryAnswer) {
  const std::filesystem::path big = server_.dir() / "big.pdf";
  const std::filesystem::path medium = server_.dir() / "medium.pdf";
  std::ofstream(big) << std::string(30 << 20, 'x');
  std::ofstream(medium) << std::string(15 << 20, 'x');
  const std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/api/upload";
  const auto curl = [&](const std::string& token, const std::filesystem::path& file) {
    return runProgram(
        "/usr/bin/curl",
        {"--silent", "--show-error", "--output", "/dev/null", "--write-out", "%{http_code}", "-H",
         "Expect:", "-H", "Authorization: Bearer " + token, "-F", "file=@" + file.string(), url},
        {}, server_.dir());
  };
  for (int i = 0; i < kUploads; ++i) {
    const RunResult tooLarge = curl(alice_.token, big);
    EXPECT_EQ(tooLarge.status, 0) << tooLarge.err;
    EXPECT_EQ(tooLarge.out, "413") << tooLarge.err;
    const RunResult unknown = curl("not-a-token", medium);
    EXPECT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_EQ(unknown.out, "401") << unknown.err;
  }
}

}  // namespace
}  // namespace norvel::testing
