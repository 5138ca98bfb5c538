#include "server/api/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "common/text.hpp"

namespace norvel::api {

namespace {

std::optional<Network> parseAddress(std::string_view text) {
  std::string address(trimSpace(text));
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  Network network;
  if (inet_pton(AF_INET, address.c_str(), network.bytes.data()) == 1) {
    network.prefixBits = 32;
    return network;
  }
  if (inet_pton(AF_INET6, address.c_str(), network.bytes.data()) == 1) {
    network.v6 = true;
    network.prefixBits = 128;
    return network;
  }
  return std::nullopt;
}

bool contains(const Network& network, const Network& address) {
  if (network.v6 != address.v6)
    return false;
  int bits = network.prefixBits;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((network.bytes[i] & mask) != (address.bytes[i] & mask))
      return false;
  }
  return true;
}

// The address as a limit's key: IPv4 whole, IPv6 by its first 64 bits.
std::string keyOf(const Network& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address.v6) {
    inet_ntop(AF_INET, address.bytes.data(), text, sizeof text);
    return text;
  }
  std::array<uint8_t, 16> block{};
  std::copy_n(address.bytes.begin(), 8, block.begin());
  inet_ntop(AF_INET6, block.data(), text, sizeof text);
  return std::string(text) + "/64";
}

// The address of "host:port" (IPv6 hosts bare or in brackets).
std::optional<Network> peerAddress(std::string_view remote) {
  const size_t colon = remote.rfind(':');
  if (colon == std::string_view::npos)
    return parseAddress(remote);
  return parseAddress(remote.substr(0, colon));
}

}  // namespace

Result<std::vector<Network>> parseNetworks(std::string_view list) {
  std::vector<Network> networks;
  for (const std::string& entry : split(list, ",")) {
    const std::string_view text = trimSpace(entry);
    if (text.empty())
      continue;
    const size_t slash = text.find('/');
    auto network = parseAddress(text.substr(0, slash));
    if (!network)
      return fail("invalid network " + std::string(text));
    if (slash != std::string_view::npos) {
      const std::string_view bits = text.substr(slash + 1);
      int prefix = -1;
      auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (error != std::errc() || end != bits.data() + bits.size() || prefix < 0 ||
          prefix > network->prefixBits) {
        return fail("invalid network " + std::string(text));
      }
      network->prefixBits = prefix;
    }
    networks.push_back(*network);
  }
  return networks;
}

bool ClientAddresses::trusted(const Network& address) const {
  for (const Network& proxy : trustedProxies_) {
    if (contains(proxy, address))
      return true;
  }
  return false;
}

std::string ClientAddresses::of(const http::Request& request) const {
  const auto peer = peerAddress(request.remoteAddress);
  if (!peer)
    return request.remoteAddress;
  Network client = *peer;
  if (!trusted(client))
    return keyOf(client);
  // From the nearest hop outwards: each trusted proxy vouches for the hop before it.
  std::vector<std::string> hops;
  for (std::string_view field : request.headers.values("X-Forwarded-For")) {
    for (const std::string& hop : split(field, ","))
      hops.push_back(hop);
  }
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto address = parseAddress(*hop);
    // A hop that is no address was not written by a proxy we trust: the last good one stands.
    if (!address)
      break;
    client = *address;
    if (!trusted(client))
      break;
  }
  return keyOf(client);
}

}  // namespace norvel::api
