/*
 * Answers whether new bytes fit an account's day. spend() drops the entries that have left the
 * window, compares, then records. A record's total must stay the sum of its entries, as both the
 * check and the wait rest on it.
 */
#include "server/api/upload_budget.hpp"

#include <algorithm>
#include <iterator>

namespace norvel::api {

namespace {

constexpr auto kEntrySpan = std::chrono::minutes(15);

std::chrono::seconds wholeSecondsUntil(UploadBudget::Clock::time_point then,
                                       UploadBudget::Clock::time_point now) {
  const auto wait = std::chrono::ceil<std::chrono::seconds>(then - now);
  return std::max(wait, std::chrono::seconds(1));
}

}  // namespace

void UploadBudget::forgetOld(Record& record, Clock::time_point now) {
  while (!record.entries.empty() && record.entries.front().at + kWindow <= now) {
    record.total -= record.entries.front().bytes;
    record.entries.pop_front();
  }
}

std::optional<std::chrono::seconds> UploadBudget::spend(std::string_view accountID, uint64_t bytes,
                                                        Clock::time_point now) {
  // Could never fit, so it is answered without a lock or a record.
  if (bytes > dailyBytes_)
    return std::chrono::duration_cast<std::chrono::seconds>(kWindow);
  MutexLock lock(mutex_);
  // Now and then, accounts idle for a day are forgotten, so the table holds only the last day's.
  if (now - lastSweep_ >= kEntrySpan) {
    lastSweep_ = now;
    for (auto record = records_.begin(); record != records_.end();) {
      forgetOld(record->second, now);
      record = record->second.entries.empty() ? records_.erase(record) : std::next(record);
    }
  }
  Record& record = records_[std::string(accountID)];
  forgetOld(record, now);
  if (record.total + bytes > dailyBytes_) {
    // The wait until enough of the oldest entries leave the window.
    uint64_t left = record.total;
    // With 100 allowed, 60 spent at 09:00 and 30 at 12:00, a request for 50 fits once the 60 are
    // gone (30 + 50 = 80), so the wait runs to 09:00 the next day.
    for (const Spent& spent : record.entries) {
      left -= spent.bytes;
      if (left + bytes <= dailyBytes_)
        return wholeSecondsUntil(spent.at + kWindow, now);
    }
    return std::chrono::duration_cast<std::chrono::seconds>(kWindow);
  }
  // Spends within a quarter hour share an entry and its start time: bytes sent at 10:14 into an
  // entry opened at 10:00 leave with it.
  if (record.entries.empty() || now - record.entries.back().at >= kEntrySpan)
    record.entries.push_back({now, 0});
  record.entries.back().bytes += bytes;
  record.total += bytes;
  return std::nullopt;
}

}  // namespace norvel::api
