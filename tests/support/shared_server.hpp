// One real server for every test of a suite: started before the suite's first test and stopped
// after its last, so a suite pays for one start-up. A suite names itself as the parameter and may
// declare `static Environment environment()` to start the server with settings of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "tests/support/process.hpp"

namespace norvel::testing {

template <typename Suite>
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<RunningServer>(Suite::environment());
    ASSERT_TRUE(server_->ready()) << server_->process().stderrText();
  }
  static void TearDownTestSuite() { server_.reset(); }

  static Environment environment() { return {}; }
  static RunningServer& server() { return *server_; }
  static uint16_t port() { return server_->port(); }

 private:
  static inline std::unique_ptr<RunningServer> server_;
};

}  // namespace norvel::testing
