/*
 * Parses rates and enforces them with token buckets that need no timer: a bucket is refilled from
 * the elapsed time whenever its key is used. The map finds a key's bucket and the list orders keys
 * by last use; both change together under one mutex.
 */
#include "server/api/rate_limiter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.hpp"

namespace norvel::api {

Result<Rate> parseRate(std::string_view text) {
  const std::string_view value = trimSpace(text);
  const std::string refused =
      "invalid rate " + std::string(value) + " (use N/DURATION, e.g. 60/1m)";
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos)
    return fail(refused);
  const std::string_view countText = trimSpace(value.substr(0, slash));
  const std::string_view perText = trimSpace(value.substr(slash + 1));
  size_t count = 0;
  auto [countEnd, countError] =
      std::from_chars(countText.data(), countText.data() + countText.size(), count);
  // The number must fill its whole text, so "60x/1m" is refused.
  if (countError != std::errc() || countEnd != countText.data() + countText.size() || count == 0 ||
      count > 1'000'000'000) {
    return fail(refused);
  }
  int64_t amount = 0;
  auto [perEnd, perError] =
      std::from_chars(perText.data(), perText.data() + perText.size(), amount);
  const std::string_view unit(perEnd, perText.data() + perText.size());
  // The upper bound keeps the conversion below in range: 100,000 hours are 3.6e17 nanoseconds,
  // which fits in 64 bits.
  if (perError != std::errc() || perEnd == perText.data() || amount <= 0 || amount > 100'000)
    return fail(refused);
  std::chrono::nanoseconds per{};
  if (unit == "s")
    per = std::chrono::seconds(amount);
  else if (unit == "m")
    per = std::chrono::minutes(amount);
  else if (unit == "h")
    per = std::chrono::hours(amount);
  else
    return fail(refused);
  return Rate{count, per};
}

// At least one key is allowed, so a full table is never empty when take() drops the front of the
// list.
RateLimiter::RateLimiter(Rate rate, size_t maxKeys)
    : rate_(rate), maxKeys_(std::max<size_t>(maxKeys, 1)) {}

std::optional<std::chrono::seconds> RateLimiter::take(std::string_view key, Clock::time_point now) {
  // Fractions of a token are kept in floating point; a hair's breadth is forgiven either way.
  constexpr double kSlack = 1e-9;
  const double capacity = static_cast<double>(rate_.count);
  const double period = std::chrono::duration<double>(rate_.per).count();
  MutexLock lock(mutex_);
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) {
    if (buckets_.size() >= maxKeys_) {
      buckets_.erase(idle_.front());
      idle_.pop_front();
    }
    idle_.emplace_back(key);
    found = buckets_.emplace(std::string(key), Bucket{capacity, now, std::prev(idle_.end())}).first;
  } else {
    // Splicing moves the node without copying it, so the iterator kept in the bucket stays valid.
    idle_.splice(idle_.end(), idle_, found->second.position);
  }
  Bucket& bucket = found->second;
  // A time earlier than the last refill counts as zero and takes no tokens away.
  const double elapsed =
      std::max(0.0, std::chrono::duration<double>(now - bucket.refilled).count());
  // At 60/1m, 5 seconds add 5 * 60 / 60 = 5 tokens, never beyond 60.
  bucket.tokens = std::min(capacity, bucket.tokens + elapsed * capacity / period);
  bucket.refilled = now;
  if (bucket.tokens >= 1 - kSlack) {
    bucket.tokens = std::max(0.0, bucket.tokens - 1);
    return std::nullopt;
  }
  // The time until one whole token is there: at 5/10s an empty bucket waits 1 * 10 / 5 = 2
  // seconds. A refused request spends nothing.
  const double wait = (1 - bucket.tokens) * period / capacity;
  return std::chrono::seconds(std::max<int64_t>(1, static_cast<int64_t>(std::ceil(wait - kSlack))));
}

}  // namespace norvel::api
