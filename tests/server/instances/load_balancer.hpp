// Debian's nginx as a round-robin load balancer in front of server instances, for tests: its
// configuration and files in a temporary directory, one process in the foreground as the test's
// own user, streams passed through unbuffered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace norvel::testing {

// The configuration the tests use (also shown in the README): `dir` holds its files.
std::string loadBalancerConfig(const std::string& dir, uint16_t port,
                               const std::vector<uint16_t>& upstreams);

class LoadBalancer {
 public:
  explicit LoadBalancer(const std::vector<uint16_t>& upstreams);
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string errorLog() const;

 private:
  TempDir dir_;
  uint16_t port_;
  std::optional<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace norvel::testing
