/*
 * Holds events in a deque that grows at the back and is forgotten from the front, so a lookup is a
 * binary search for the starting point and a scan to the end. Two marks bound what can be
 * answered: latest_ moves up with each accepted event and coveredAfter_ moves up with each
 * forgotten one.
 */
#include "server/realtime/replay_log.hpp"

#include <algorithm>

namespace norvel::realtime {

void ReplayLog::append(std::string conversationID, std::shared_ptr<const Event> event,
                       Clock::time_point now) {
  if (event->id <= latest_)
    return;  // out of order: the caller's IDs must ascend
  latest_ = event->id;
  entries_.push_back({std::move(conversationID), std::move(event), now});
  forgetOld(now);
}

std::optional<Replay> ReplayLog::since(uint64_t afterID, std::span<const std::string> conversations,
                                       Clock::time_point now) {
  forgetOld(now);
  // With coveredAfter_ at 5 and latest_ at 9, asking after 5 to 9 is answered (after 9 with no
  // events), while 4 may have missed event 5 and 10 has not been logged.
  if (afterID < coveredAfter_ || afterID > latest_)
    return std::nullopt;
  Replay replay;
  replay.through = latest_;
  auto first =
      std::upper_bound(entries_.begin(), entries_.end(), afterID,
                       [](uint64_t id, const Entry& entry) { return id < entry.event->id; });
  for (auto at = first; at != entries_.end(); ++at) {
    if (std::binary_search(conversations.begin(), conversations.end(), at->conversationID))
      replay.events.push_back(at->event);
  }
  return replay;
}

void ReplayLog::startAfter(uint64_t id) {
  entries_.clear();
  coveredAfter_ = id;
  latest_ = id;
}

void ReplayLog::forgetOld(Clock::time_point now) {
  // Testing the front alone is enough because entries are in logging order. With a capacity of 3,
  // appending ID 4 after 1, 2 and 3 drops 1 and sets coveredAfter_ to 1, so a client that last saw
  // 1 can still resume.
  while (!entries_.empty() &&
         (entries_.size() > capacity_ || now - entries_.front().loggedAt > window_)) {
    coveredAfter_ = entries_.front().event->id;
    entries_.pop_front();
  }
}

}  // namespace norvel::realtime
