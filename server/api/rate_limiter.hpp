// A token bucket per key (an account, a client address): each key may spend `count` requests at
// once and gets them back at `count` per `per`. In memory, per instance.
//
// The table of keys is bounded: when it is full, the key idle longest is dropped. A dropped key
// comes back with a full bucket, so the bound only ever lets a client do more, never less; it
// needs to be larger than the number of clients limited at one time.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"
#include "common/mutex.hpp"

namespace norvel::api {

struct Rate {
  size_t count = 0;
  std::chrono::nanoseconds per{};
};

// "N/DURATION": a count above zero, a slash and a whole number of s, m or h ("60/1m", "5/10s").
Result<Rate> parseRate(std::string_view text);

// Thread-safe. Times are passed in, so tests need no clock.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(Rate rate, size_t maxKeys = 100'000);

  // Spends one request of the key's: nullopt when it may go ahead, else how long until it may
  // (at least one second, in whole seconds).
  std::optional<std::chrono::seconds> take(std::string_view key, Clock::time_point now);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point refilled;
    std::list<std::string>::iterator position;
  };

  const Rate rate_;
  const size_t maxKeys_;
  Mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_ GUARDED_BY(mutex_);
  // Keys, idle longest first.
  std::list<std::string> idle_ GUARDED_BY(mutex_);
};

}  // namespace norvel::api
