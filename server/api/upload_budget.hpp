// Upload bytes per account over a rolling day: an account may send `dailyBytes` in upload bodies
// within any 24 hours. In memory, per instance; one record per account that uploaded in the last
// day, each of at most one entry per quarter hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.hpp"

namespace norvel::api {

// Thread-safe. Times are passed in, so tests need no clock.
class UploadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kWindow{24};

  explicit UploadBudget(uint64_t dailyBytes) : dailyBytes_(dailyBytes) {}

  // Spends `bytes` of the account's day: nullopt when they fit, else how long until they would
  // (whole seconds, at least one; a whole day for more than the day allows). Nothing is spent
  // when they do not fit.
  std::optional<std::chrono::seconds> spend(std::string_view accountID, uint64_t bytes,
                                            Clock::time_point now);

 private:
  struct Spent {
    Clock::time_point at;  // the start of its quarter hour's entry
    uint64_t bytes = 0;
  };
  struct Record {
    std::deque<Spent> entries;  // oldest first
    uint64_t total = 0;
  };

  // Drops the record's entries that have left the window.
  void forgetOld(Record& record, Clock::time_point now);

  const uint64_t dailyBytes_;
  Mutex mutex_;
  std::unordered_map<std::string, Record> records_ GUARDED_BY(mutex_);
  Clock::time_point lastSweep_ GUARDED_BY(mutex_);
};

}  // namespace norvel::api
