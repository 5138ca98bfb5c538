// The parts of the spending limits that hold time and addresses: token buckets, the rolling day
// of upload bytes, stream slots, and which address a request counts against.
#include <gtest/gtest.h>

#include "server/api/client_address.hpp"
#include "server/api/rate_limiter.hpp"
#include "server/api/stream_slots.hpp"
#include "server/api/upload_budget.hpp"

namespace norvel::api {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, SpendsTheBurstThenRefillsAtTheRateWithRetryAfterInWholeSeconds) {
  RateLimiter limiter(Rate{3, 60s});
  const RateLimiter::Clock::time_point start{};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(limiter.take("alice", start), std::nullopt) << i;
  EXPECT_EQ(limiter.take("alice", start), 20s);
  EXPECT_EQ(limiter.take("alice", start + 19s), 1s);
  EXPECT_EQ(limiter.take("alice", start + 21s), std::nullopt);
  EXPECT_EQ(limiter.take("bob", start), std::nullopt);
}

TEST(RateLimiter, AFullTableForgetsTheKeyIdleLongest) {
  RateLimiter limiter(Rate{1, 1h}, 2);
  const RateLimiter::Clock::time_point start{};
  EXPECT_EQ(limiter.take("a", start), std::nullopt);
  EXPECT_EQ(limiter.take("b", start), std::nullopt);
  EXPECT_NE(limiter.take("a", start), std::nullopt);  // "a" is now the newest
  EXPECT_EQ(limiter.take("c", start), std::nullopt);  // "b" goes
  EXPECT_NE(limiter.take("a", start), std::nullopt);
  EXPECT_EQ(limiter.take("b", start), std::nullopt);
}

TEST(ParseRate, ReadsCountSlashDuration) {
  EXPECT_EQ(parseRate("60/1m")->count, 60u);
  EXPECT_EQ(parseRate(" 5 / 10s ")->per, 10s);
  EXPECT_EQ(parseRate("100/2h")->per, 2h);
  for (const char* bad : {"", "60", "0/1m", "60/0m", "60/1", "60/1d", "-1/1m", "a/1m", "60/1m x"})
    EXPECT_FALSE(parseRate(bad)) << bad;
}

TEST(UploadBudget, ADayOfBytesFreesAsItsOldestUploadsLeaveTheWindow) {
  UploadBudget budget(1000);
  const UploadBudget::Clock::time_point start{};
  EXPECT_EQ(budget.spend("alice", 600, start), std::nullopt);
  EXPECT_EQ(budget.spend("alice", 300, start + 1h), std::nullopt);
  // 200 more fit once the first 600 leave the window, 23 hours from now.
  EXPECT_EQ(budget.spend("alice", 200, start + 1h), std::chrono::seconds(23h));
  EXPECT_EQ(budget.spend("bob", 1000, start + 1h), std::nullopt);
  EXPECT_EQ(budget.spend("alice", 100, start + 2h), std::nullopt);
  EXPECT_EQ(budget.spend("alice", 200, start + 24h), std::nullopt);
  EXPECT_EQ(budget.spend("alice", 1001, start + 48h), std::chrono::seconds(24h));
}

TEST(StreamSlots, AnAccountHoldsAtMostItsSlotsUntilOneIsGivenBack) {
  StreamSlots slots(2);
  auto first = slots.acquire("alice");
  auto second = slots.acquire("alice");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(slots.acquire("alice"));
  EXPECT_TRUE(slots.acquire("bob"));
  first.reset();
  EXPECT_TRUE(slots.acquire("alice"));
}

TEST(ClientAddresses, TrustsForwardedForOnlyFromTrustedProxies) {
  struct Case {
    std::string peer;
    std::string forwardedFor;
    std::string client;
  };
  const Case cases[] = {
      {"203.0.113.9:5000", "", "203.0.113.9"},
      {"203.0.113.9:5000", "198.51.100.1", "203.0.113.9"},  // not a proxy: ignored
      {"10.0.0.2:5000", "", "10.0.0.2"},
      {"10.0.0.2:5000", "198.51.100.1", "198.51.100.1"},
      {"10.0.0.2:5000", "1.2.3.4, 198.51.100.1", "198.51.100.1"},   // a forged first hop
      {"10.0.0.2:5000", "198.51.100.1, 10.0.0.7", "198.51.100.1"},  // two proxies
      {"10.0.0.2:5000", "garbage, 198.51.100.1", "198.51.100.1"},
      {"10.0.0.2:5000", "198.51.100.1, garbage", "10.0.0.2"},
      {"10.0.0.2:5000", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"::1:5000", "[2001:db8::1]", "2001:db8::/64"},
  };
  const auto trusted = parseNetworks("10.0.0.0/8, ::1");
  ASSERT_TRUE(trusted);
  const ClientAddresses addresses(*trusted);
  for (const Case& c : cases) {
    http::Request request;
    request.remoteAddress = c.peer;
    if (!c.forwardedFor.empty())
      request.headers.add("X-Forwarded-For", c.forwardedFor);
    EXPECT_EQ(addresses.of(request), c.client) << c.peer << " " << c.forwardedFor;
  }
  for (const char* bad : {"10.0.0.0/33", "nonsense", "::1/129", "10.0.0.0/x"})
    EXPECT_FALSE(parseNetworks(bad)) << bad;
}

}  // namespace
}  // namespace norvel::api
