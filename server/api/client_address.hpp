// Which client sent a request, for limits kept per client address: the peer, or, when the peer
// is a reverse proxy the operator trusts, the address that proxy says it served.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "server/http/request.hpp"

namespace norvel::api {

// An IPv4 or IPv6 network: "10.0.0.0/8", "fd00::/8"; an address alone is a network of one.
struct Network {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  int prefixBits = 0;
};

// A comma-separated list of networks (blank entries skipped). Errors name the bad entry.
Result<std::vector<Network>> parseNetworks(std::string_view list);

// Thread-safe (immutable).
class ClientAddresses {
 public:
  explicit ClientAddresses(std::vector<Network> trustedProxies)
      : trustedProxies_(std::move(trustedProxies)) {}

  // The peer's address; when the peer is a trusted proxy, the last address of X-Forwarded-For
  // that is not one (every hop after it was added by a trusted proxy, so it cannot be forged by
  // the client). An IPv6 client is keyed by its /64, the block one subscriber usually holds.
  std::string of(const http::Request& request) const;

 private:
  bool trusted(const Network& address) const;

  std::vector<Network> trustedProxies_;
};

}  // namespace norvel::api
