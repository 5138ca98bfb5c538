// Slows password guessing against one account: once an account has failed `freeFailures` logins
// in a row, each no more than `window` after the one before, every further attempt for it is
// answered only after a delay that doubles with each failure, from `firstDelay` up to `maxDelay`.
// The answer itself never changes, and a success clears the account's record. Attempts made
// side by side count as failures to come, so sending many at once only makes each wait longer.
//
// The table of accounts is bounded: when it is full, the record idle longest is dropped, and
// records still below the threshold go before any that are being slowed, so a spray of account
// IDs cannot push a slowed account out cheaply.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.hpp"

namespace norvel::api {

struct LoginThrottleOptions {
  size_t freeFailures = 10;
  std::chrono::nanoseconds window = std::chrono::minutes(1);
  std::chrono::nanoseconds firstDelay = std::chrono::milliseconds(250);
  std::chrono::nanoseconds maxDelay = std::chrono::seconds(4);
  size_t maxAccounts = 10'000;
};

// Thread-safe. Times are passed in, so tests need no clock.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(LoginThrottleOptions options) : options_(options) {}

  // How long an attempt for the account made now waits before it is answered (zero: none).
  // A slowed attempt is counted until `finish`: call it exactly once after `begin`.
  std::chrono::nanoseconds begin(std::string_view accountID, Clock::time_point now);
  void finish(std::string_view accountID);

  void recordFailure(std::string_view accountID, Clock::time_point now);
  void recordSuccess(std::string_view accountID);

  size_t accounts() const;

 private:
  struct Record {
    size_t failures = 0;
    size_t waiting = 0;  // slowed attempts begun and not yet finished
    Clock::time_point lastFailure;
    bool slowed = false;  // which of the two lists holds its key
    std::list<std::string>::iterator position;
  };

  // Failures of the record that still count at `now`.
  size_t liveFailures(const Record& record, Clock::time_point now) const;
  void forget(std::unordered_map<std::string, Record>::iterator record) REQUIRES(mutex_);
  void makeRoom() REQUIRES(mutex_);

  const LoginThrottleOptions options_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Record> records_ GUARDED_BY(mutex_);
  // Keys, idle longest first.
  std::list<std::string> counting_ GUARDED_BY(mutex_);  // below the threshold
  std::list<std::string> slowed_ GUARDED_BY(mutex_);    // at or above it
};

}  // namespace norvel::api
