// Which addresses a push may be sent to, on the edges of every refused range.
#include "server/push/address_policy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace norvel::push {
namespace {

// The range `text` is refused for ("" when allowed), through a socket address as libcurl hands
// one over.
std::string rangeOf(const std::string& text) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, text.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    ADD_FAILURE() << "not an address: " << text;
  }
  const auto restricted = restrictedAddress(reinterpret_cast<sockaddr*>(&storage), length);
  return restricted ? std::string(restricted->range) : "";
}

TEST(AddressPolicy, RefusesEveryRangeThatStaysInsideASiteOrAHost) {
  struct Case {
    const char* address;
    const char* range;  // "" when a push may go there
  };
  const Case cases[] = {
      {"0.0.0.0", "unspecified"},
      {"0.255.255.255", "unspecified"},
      {"1.1.1.1", ""},
      {"9.255.255.255", ""},
      {"10.0.0.0", "private"},
      {"10.255.255.255", "private"},
      {"11.0.0.0", ""},
      {"100.63.255.255", ""},
      {"100.64.0.0", "carrier-grade NAT"},
      {"100.127.255.255", "carrier-grade NAT"},
      {"100.128.0.0", ""},
      {"126.255.255.255", ""},
      {"127.0.0.1", "loopback"},
      {"127.255.255.254", "loopback"},
      {"128.0.0.0", ""},
      {"169.254.169.254", "link-local"},
      {"169.255.0.0", ""},
      {"172.15.255.255", ""},
      {"172.16.0.0", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.0", ""},
      {"192.167.255.255", ""},
      {"192.168.1.1", "private"},
      {"192.169.0.0", ""},
      {"203.0.113.9", ""},
      {"223.255.255.255", ""},
      {"224.0.0.1", "multicast"},
      {"239.255.255.255", "multicast"},
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"::2", ""},
      {"2001:db8::1", ""},
      {"2a00:1450:4001:80b::200a", ""},
      {"fbff:ffff::1", ""},
      {"fc00::1", "unique-local"},
      {"fdff:ffff::1", "unique-local"},
      {"fe7f:ffff::1", ""},
      {"fe80::1", "link-local"},
      {"febf:ffff::1", "link-local"},
      {"fec0::1", ""},
      {"ff02::1", "multicast"},
      {"::ffff:127.0.0.1", "loopback"},
      {"::ffff:10.0.0.5", "private"},
      {"::ffff:169.254.169.254", "link-local"},
      {"::ffff:0.0.0.0", "unspecified"},
      {"::ffff:8.8.8.8", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rangeOf(c.address), c.range) << c.address;
}

TEST(AddressPolicy, NamesTheAddressItRefusesAndRefusesOtherFamilies) {
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.168.0.1", &ipv6.sin6_addr), 1);
  const auto mapped = restrictedAddress(reinterpret_cast<sockaddr*>(&ipv6), sizeof ipv6);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->address, "::ffff:192.168.0.1");

  sockaddr local{};
  local.sa_family = AF_UNIX;
  const auto other = restrictedAddress(&local, sizeof local);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->range, "unspecified");
  // A truncated address is judged by nothing it does not hold.
  EXPECT_TRUE(restrictedAddress(reinterpret_cast<sockaddr*>(&ipv6), sizeof(sockaddr_in)));
}

}  // namespace
}  // namespace norvel::push
