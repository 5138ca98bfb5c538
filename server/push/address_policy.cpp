#include "server/push/address_policy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace norvel::push {

namespace {

struct Range {
  uint8_t prefix[16];
  int bits;
  std::string_view name;
};

// IPv4 ranges, written in the first four bytes. 0.0.0.0/8 counts as unspecified: Linux connects
// 0.0.0.0 to the host itself.
constexpr Range kIPv4Ranges[] = {
    {{0}, 8, "unspecified"},
    {{10}, 8, "private"},
    {{100, 64}, 10, "carrier-grade NAT"},
    {{127}, 8, "loopback"},
    {{169, 254}, 16, "link-local"},
    {{172, 16}, 12, "private"},
    {{192, 168}, 16, "private"},
    {{224}, 4, "multicast"},
};

constexpr Range kIPv6Ranges[] = {
    {{0}, 128, "unspecified"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "loopback"},
    {{0xfc}, 7, "unique-local"},
    {{0xfe, 0x80}, 10, "link-local"},
    {{0xff}, 8, "multicast"},
};

// ::ffff:0:0/96, whose last four bytes are an IPv4 address the kernel connects to as such.
constexpr uint8_t kIPv4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool within(const uint8_t* bytes, const Range& range) {
  const int whole = range.bits / 8;
  if (std::memcmp(bytes, range.prefix, whole) != 0)
    return false;
  const int rest = range.bits % 8;
  if (rest == 0)
    return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (bytes[whole] & mask) == (range.prefix[whole] & mask);
}

template <size_t N>
std::optional<std::string_view> rangeOf(const uint8_t* bytes, const Range (&ranges)[N]) {
  for (const Range& range : ranges) {
    if (within(bytes, range))
      return range.name;
  }
  return std::nullopt;
}

std::string text(int family, const void* bytes) {
  std::array<char, INET6_ADDRSTRLEN> buffer{};
  if (inet_ntop(family, bytes, buffer.data(), buffer.size()) == nullptr)
    return "?";
  return buffer.data();
}

}  // namespace

std::optional<RestrictedAddress> restrictedAddress(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in ipv4;
    std::memcpy(&ipv4, address, sizeof ipv4);
    if (auto range = rangeOf(reinterpret_cast<const uint8_t*>(&ipv4.sin_addr), kIPv4Ranges))
      return RestrictedAddress{text(AF_INET, &ipv4.sin_addr), *range};
    return std::nullopt;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, address, sizeof ipv6);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ipv6.sin6_addr);
    const bool mapped = std::memcmp(bytes, kIPv4MappedPrefix, sizeof kIPv4MappedPrefix) == 0;
    if (auto range = mapped ? rangeOf(bytes + 12, kIPv4Ranges) : rangeOf(bytes, kIPv6Ranges))
      return RestrictedAddress{text(AF_INET6, &ipv6.sin6_addr), *range};
    return std::nullopt;
  }
  return RestrictedAddress{"?", "unspecified"};
}

}  // namespace norvel::push
