// Two clients saving the configuration at the same moment never leave a broken file.
#include <gtest/gtest.h>

#include <thread>

#include "tests/cli/support/client_process.hpp"

namespace norvel::clitest {
namespace {

TEST(ConfigRace, ConcurrentSavesAlwaysLeaveAValidFile) {
  TempHome home;
  writeFileText(home.configPath(), R"({"server_url": "http://race.example",
    "active_profile": "bob", "profiles": {"bob": {"token": "t", "master": "start"}}})");
  for (int round = 0; round < 50; ++round) {
    RunResult first;
    RunResult second;
    std::thread a([&] { first = runClient(home.path(), {"config", "set", "master", "aaaa"}); });
    std::thread b([&] { second = runClient(home.path(), {"config", "set", "master", "bb"}); });
    a.join();
    b.join();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;

    const RunResult read = runClient(home.path(), {"config", "get", "master"});
    ASSERT_EQ(read.status, 0) << "round " << round << ": " << read.err;
    ASSERT_TRUE(read.out == "aaaa\n" || read.out == "bb\n") << read.out;
    ASSERT_EQ(runClient(home.path(), {"profile", "current"}).out, "bob\n");
  }
  for (const auto& entry : std::filesystem::directory_iterator(home.configPath().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "config");
  }
}

}  // namespace
}  // namespace norvel::clitest
