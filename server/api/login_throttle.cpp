#include "server/api/login_throttle.hpp"

#include <algorithm>

namespace norvel::api {

size_t LoginThrottle::liveFailures(const Record& record, Clock::time_point now) const {
  return now - record.lastFailure > options_.window ? 0 : record.failures;
}

std::chrono::nanoseconds LoginThrottle::begin(std::string_view accountID, Clock::time_point now) {
  MutexLock lock(mutex_);
  const auto found = records_.find(std::string(accountID));
  if (found == records_.end())
    return {};
  const size_t failures = liveFailures(found->second, now);
  if (failures < options_.freeFailures)
    return {};
  // Doubling from the first delay; past 62 doublings every delay is the cap anyway.
  const size_t ahead = failures + found->second.waiting++;
  const size_t doublings = std::min<size_t>(ahead - options_.freeFailures, 62);
  std::chrono::nanoseconds delay = options_.firstDelay;
  for (size_t i = 0; i < doublings && delay < options_.maxDelay; ++i)
    delay = delay > options_.maxDelay / 2 ? options_.maxDelay : delay * 2;  // never overflows
  return std::min(delay, options_.maxDelay);
}

void LoginThrottle::recordFailure(std::string_view accountID, Clock::time_point now) {
  MutexLock lock(mutex_);
  std::string key(accountID);
  auto found = records_.find(key);
  if (found == records_.end()) {
    if (options_.maxAccounts == 0)
      return;
    if (records_.size() >= options_.maxAccounts)
      makeRoom();
    counting_.push_back(key);
    found = records_.emplace(std::move(key), Record{.position = std::prev(counting_.end())}).first;
  }
  Record& record = found->second;
  record.failures = liveFailures(record, now) + 1;
  record.lastFailure = now;
  const bool slowed = record.failures >= options_.freeFailures;
  std::list<std::string>& from = record.slowed ? slowed_ : counting_;
  std::list<std::string>& to = slowed ? slowed_ : counting_;
  to.splice(to.end(), from, record.position);  // now the most recently active of its list
  record.slowed = slowed;
}

void LoginThrottle::finish(std::string_view accountID) {
  MutexLock lock(mutex_);
  if (auto found = records_.find(std::string(accountID));
      found != records_.end() && found->second.waiting > 0) {
    --found->second.waiting;
  }
}

void LoginThrottle::recordSuccess(std::string_view accountID) {
  MutexLock lock(mutex_);
  if (auto found = records_.find(std::string(accountID)); found != records_.end())
    forget(found);
}

size_t LoginThrottle::accounts() const {
  MutexLock lock(mutex_);
  return records_.size();
}

void LoginThrottle::forget(std::unordered_map<std::string, Record>::iterator record) {
  (record->second.slowed ? slowed_ : counting_).erase(record->second.position);
  records_.erase(record);
}

void LoginThrottle::makeRoom() {
  std::list<std::string>& victims = counting_.empty() ? slowed_ : counting_;
  if (!victims.empty())
    forget(records_.find(victims.front()));
}

}  // namespace norvel::api
