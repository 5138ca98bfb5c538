#include "tests/support/mock_push_service.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "common/text.hpp"
#include "tests/support/http_client.hpp"

namespace norvel::testing {

namespace {

using namespace std::chrono_literals;

// Debian's interpreter, whose site packages hold python3-cryptography.
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

MockPushService::MockPushService(Transport transport) : tls_(transport == Transport::kTLS) {
  std::vector<std::string> args{NORVEL_MOCK_PUSH_SCRIPT};
  if (tls_)
    args.push_back("--tls");
  process_.emplace(kPython, args, Environment{}, dir_.path());
  // The script prints its ports, one a line: the plain one, then the TLS one.
  const size_t lines = tls_ ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && process_->running()) {
    const std::vector<std::string> ports = split(process_->stdoutText(), "\n");
    if (ports.size() > lines) {
      port_ = static_cast<uint16_t>(std::stoi(ports[0]));
      pushPort_ = static_cast<uint16_t>(std::stoi(ports[lines - 1]));
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (port_ != 0)
    waitForPort(port_);
}

MockSubscription MockPushService::subscribe(int status, const std::string& host) {
  boost::json::object body{{"host", host}};
  if (status == 0)
    body["status"] = "hang";
  else
    body["status"] = status;
  const HTTPResponse response =
      request(port_, "POST", "/subscriptions", {{"Content-Type", "application/json"}},
              boost::json::serialize(body));
  const auto json = boost::json::parse(response.body).as_object();
  return {std::string(json.at("endpoint").as_string()), std::string(json.at("p256dh").as_string()),
          std::string(json.at("auth").as_string())};
}

boost::json::array MockPushService::received() {
  return boost::json::parse(request(port_, "GET", "/received").body).as_array();
}

boost::json::array MockPushService::waitForReceived(size_t count,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto records = received();
  while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    records = received();
  }
  return records;
}

}  // namespace norvel::testing
