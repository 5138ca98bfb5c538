// The mock push service (mock_push_service.py beside this file) run by Debian's python3: it hands
// out browser-like subscriptions and decrypts and verifies every push it receives with
// python3-cryptography, independently of the server's own code.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/process.hpp"

namespace norvel::testing {

struct MockSubscription {
  std::string endpoint;
  std::string p256dh;
  std::string auth;
};

class MockPushService {
 public:
  // Plain HTTP, or (kTLS) pushes over TLS with a self-signed certificate for 127.0.0.1 and
  // localhost, which `caFile` holds.
  enum class Transport { kHTTP, kTLS };

  explicit MockPushService(Transport transport = Transport::kHTTP);
  bool ready() const { return port_ != 0 && pushPort_ != 0; }
  uint16_t port() const { return port_; }
  // The origin of the endpoints on `host`.
  std::string origin(const std::string& host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(pushPort_);
  }
  std::filesystem::path caFile() const { return dir_.path() / "cert.pem"; }

  // A new subscription whose pushes are answered with `status`; a status of 0 never answers. Its
  // endpoint names `host`, which must lead to 127.0.0.1.
  MockSubscription subscribe(int status = 201, const std::string& host = "127.0.0.1");
  // Every push received so far (see the script for the members of each record).
  boost::json::array received();
  // Waits until at least `count` pushes were received (or the timeout passed).
  boost::json::array waitForReceived(size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  TempDir dir_;
  std::optional<ChildProcess> process_;
  bool tls_ = false;
  uint16_t port_ = 0;      // the test's own requests, plain HTTP
  uint16_t pushPort_ = 0;  // the pushes: port_ without TLS
};

}  // namespace norvel::testing
