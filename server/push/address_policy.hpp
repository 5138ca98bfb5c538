// Which network addresses a push may be sent to. A push endpoint is a URL any user may register,
// so without this check the server would POST wherever a user points it: at the operator's
// internal services, at cloud metadata addresses or at itself, and report the answer back through
// the fate of the subscription. Push services live on the public internet; every address of a
// range that stays inside a site or a host is refused.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace norvel::push {

// A refused address: its text and the name of its range ("loopback", "private",
// "carrier-grade NAT", "link-local", "unique-local", "multicast" or "unspecified").
struct RestrictedAddress {
  std::string address;
  std::string_view range;
};

// The range that the socket address of `length` bytes at `address` lies in, or nothing when a
// push may go there. IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) are judged as the IPv4 address
// they carry. Anything but a whole AF_INET or AF_INET6 address is refused as "unspecified".
// Thread-safe.
std::optional<RestrictedAddress> restrictedAddress(const sockaddr* address, socklen_t length);

}  // namespace norvel::push
