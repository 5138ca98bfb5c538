/*
 * Keeps watcher sessions in two maps under one lock: sessions_ holds each session by its combined
 * key, and userSessions_ lists the session IDs of each user. Operations judge whether the user is
 * online around their change and report a transition for the caller to publish. A session stops
 * counting as soon as its expiry passes, but it stays in both maps until it is swept, removed,
 * replaced or renewed. When elsewhere_ is set, sessions on other instances count towards the
 * answer too.
 */
#include "server/realtime/watcher_presence.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "common/text.hpp"

namespace norvel::realtime {

// The NUL separates pairs that would otherwise run together: ("ab", "c") and ("a", "bc") get
// different keys. This relies on user IDs that contain no NUL themselves.
std::string watcherPresenceKey(std::string_view userID, std::string_view sessionID) {
  std::string key;
  key.reserve(userID.size() + 1 + sessionID.size());
  key.append(userID).push_back('\0');
  key.append(sessionID);
  return key;
}

WatcherPresence::WatcherPresence(std::chrono::nanoseconds ttl, Clock now)
    : ttl_(ttl), nowFn_(std::move(now)) {}

WatcherPresence::TimePoint WatcherPresence::now() const {
  return nowFn_ ? nowFn_() : std::chrono::system_clock::now();
}

// The comparison is strict, so a session whose expiry equals `now` is already over. expire() uses
// the matching test (`<=`), so at a given moment a session is either live or due, not both.
bool WatcherPresence::hasActiveSessionsLocked(const std::string& userID, TimePoint now) const {
  auto owned = userSessions_.find(userID);
  if (owned == userSessions_.end())
    return false;
  for (const std::string& sessionID : owned->second) {
    auto session = sessions_.find(watcherPresenceKey(userID, sessionID));
    if (session != sessions_.end() && session->second.expiresAt > now)
      return true;
  }
  return false;
}

// Merges the conversations of all the user's sessions, expired but unswept ones included. The set
// gives the ascending, repeat-free order that a transition promises.
std::vector<std::string> WatcherPresence::userConversationIDsLocked(
    const std::string& userID) const {
  std::set<std::string> all;
  auto owned = userSessions_.find(userID);
  if (owned != userSessions_.end()) {
    for (const std::string& sessionID : owned->second) {
      auto session = sessions_.find(watcherPresenceKey(userID, sessionID));
      if (session != sessions_.end())
        all.insert(session->second.conversations.begin(), session->second.conversations.end());
    }
  }
  return {all.begin(), all.end()};
}

// Updates both maps together and drops the user's entry once its set is empty, so the two stay in
// step.
void WatcherPresence::removeUserSessionLocked(const std::string& userID,
                                              const std::string& sessionID) {
  sessions_.erase(watcherPresenceKey(userID, sessionID));
  auto owned = userSessions_.find(userID);
  if (owned == userSessions_.end())
    return;
  owned->second.erase(sessionID);
  if (owned->second.empty())
    userSessions_.erase(owned);
}

Result<std::optional<WatcherPresenceTransition>> WatcherPresence::registerSession(
    std::string_view userID, std::string_view sessionID,
    std::span<const std::string> conversationIDs) {
  std::string user = trimmed(userID);
  std::string session = trimmed(sessionID);
  if (user.empty())
    return fail(kWatcherPresenceUserIDRequired);
  if (session.empty())
    return fail(kWatcherPresenceSessionIDRequired);
  std::set<std::string> conversations;
  for (const std::string& id : conversationIDs) {
    std::string_view trimmedID = trimSpace(id);
    if (!trimmedID.empty())
      conversations.emplace(trimmedID);
  }

  WriterLock lock(mutex_);
  const TimePoint current = now();
  // Must be asked before the session is stored, because the new session would itself make the user
  // count as online and hide the transition.
  const bool wasOnline = onlineLocked(user, current);
  const TimePoint expiresAt = current + ttl_;
  // A replaced session loses its old conversation set, including any that subscribeUser added;
  // only the list given now applies.
  sessions_.insert_or_assign(watcherPresenceKey(user, session),
                             Session{user, session, std::move(conversations), expiresAt});
  // Keeps the bound at the earliest expiry, or expire() would skip the scan when this session
  // falls due.
  nextExpiry_ = std::min(nextExpiry_, expiresAt);
  userSessions_[user].insert(session);
  if (elsewhere_ != nullptr)
    elsewhere_->sessionsChanged();
  if (wasOnline)
    return std::nullopt;
  return WatcherPresenceTransition{user, userConversationIDsLocked(user), true};
}

WatcherHeartbeat WatcherPresence::heartbeat(std::string_view userID, std::string_view sessionID) {
  const std::string user = trimmed(userID);
  const std::string session = trimmed(sessionID);
  if (user.empty() || session.empty())
    return {};

  WriterLock lock(mutex_);
  auto found = sessions_.find(watcherPresenceKey(user, session));
  if (found == sessions_.end()) {
    // A stream on another instance holds it; the user is online there, so no transition.
    if (elsewhere_ != nullptr && elsewhere_->heartbeat(user, session))
      return {std::nullopt, true};
    return {};
  }
  const TimePoint current = now();
  const bool wasOnline = onlineLocked(user, current);
  // nextExpiry_ is left as it is. With a ttl of 30 seconds, a lone session registered at 0 and
  // renewed at 20 expires at 50 while the bound stays at 30: the first sweep from then on scans,
  // removes nothing and moves the bound to 50.
  found->second.expiresAt = current + ttl_;
  if (wasOnline)
    return {std::nullopt, true};
  return {WatcherPresenceTransition{user, userConversationIDsLocked(user), true}, true};
}

std::optional<WatcherPresenceTransition> WatcherPresence::unregisterSession(
    std::string_view userID, std::string_view sessionID) {
  const std::string user = trimmed(userID);
  const std::string session = trimmed(sessionID);
  if (user.empty() || session.empty())
    return std::nullopt;

  WriterLock lock(mutex_);
  if (!sessions_.contains(watcherPresenceKey(user, session)))
    return std::nullopt;
  const TimePoint current = now();
  const bool wasOnline = onlineLocked(user, current);
  // Collected before the removal, since afterwards the conversations that only this session
  // followed could no longer be found and would not be told.
  std::vector<std::string> conversations = userConversationIDsLocked(user);
  removeUserSessionLocked(user, session);
  if (elsewhere_ != nullptr)
    elsewhere_->sessionsChanged();
  // Both checks use the same `current`, so time passing between them cannot look like a change
  // caused by the removal.
  if (wasOnline && !onlineLocked(user, current))
    return WatcherPresenceTransition{user, std::move(conversations), false};
  return std::nullopt;
}

Result<void> WatcherPresence::subscribeUser(std::string_view userID,
                                            std::string_view conversationID) {
  const std::string user = trimmed(userID);
  const std::string conversation = trimmed(conversationID);
  if (user.empty())
    return fail(kWatcherPresenceUserIDRequired);
  if (conversation.empty())
    return fail(kConversationIDMissing);

  WriterLock lock(mutex_);
  auto owned = userSessions_.find(user);
  // A user with no session is not an error, and nothing is remembered for later: a future
  // registration must bring its own list.
  if (owned == userSessions_.end())
    return {};
  for (const std::string& sessionID : owned->second) {
    auto session = sessions_.find(watcherPresenceKey(user, sessionID));
    if (session != sessions_.end())
      session->second.conversations.insert(conversation);
  }
  return {};
}

bool WatcherPresence::isOnline(std::string_view userID) const {
  const std::string user = trimmed(userID);
  if (user.empty())
    return false;
  ReaderLock lock(mutex_);
  return onlineLocked(user, now());
}

std::vector<WatcherPresenceTransition> WatcherPresence::expire() {
  std::vector<WatcherPresenceTransition> transitions;
  WriterLock lock(mutex_);
  const TimePoint current = now();
  // Every stream sweeps on its own ticks: most sweeps find nothing due and scan nothing.
  if (current < nextExpiry_)
    return transitions;
  // Users are gathered first and their sessions removed afterwards, because erasing from sessions_
  // inside this loop would invalidate its iterator.
  std::set<std::string> users;
  // Rebuilt from the sessions that are not due. If none remain it stays at the maximum, and later
  // sweeps return early until a registration lowers it.
  nextExpiry_ = TimePoint::max();
  for (const auto& [key, session] : sessions_) {
    if (session.expiresAt <= current)
      users.insert(session.userID);
    else
      nextExpiry_ = std::min(nextExpiry_, session.expiresAt);
  }
  for (const std::string& user : users) {
    std::vector<std::string> conversations = userConversationIDsLocked(user);
    auto owned = userSessions_.find(user);
    if (owned == userSessions_.end())
      continue;
    // Copied: removal may drop the user's set.
    const std::set<std::string> sessionIDs = owned->second;
    bool removed = false;
    for (const std::string& sessionID : sessionIDs) {
      auto session = sessions_.find(watcherPresenceKey(user, sessionID));
      if (session != sessions_.end() && session->second.expiresAt <= current) {
        removeUserSessionLocked(user, sessionID);
        removed = true;
      }
    }
    // A user who still has a live session, here or elsewhere, loses the expired ones without a
    // transition.
    if (removed && !onlineLocked(user, current))
      transitions.push_back({user, std::move(conversations), false});
  }
  return transitions;
}

// Local sessions are checked first, so the other instances are consulted only when none is live
// here.
bool WatcherPresence::onlineLocked(const std::string& userID, TimePoint now) const {
  return hasActiveSessionsLocked(userID, now) ||
         (elsewhere_ != nullptr && elsewhere_->isOnline(userID));
}

std::vector<WatcherSessionSnapshot> WatcherPresence::liveSessions() const {
  std::vector<WatcherSessionSnapshot> live;
  {
    ReaderLock lock(mutex_);
    const TimePoint current = now();
    for (const auto& [key, session] : sessions_) {
      if (session.expiresAt > current) {
        live.push_back({session.userID,
                        session.sessionID,
                        {session.conversations.begin(), session.conversations.end()},
                        session.expiresAt});
      }
    }
  }
  // Sorted after the lock is released, on the copies. The map's own order is arbitrary, and a
  // fixed order lets two snapshots of the same sessions compare equal.
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
    return std::tie(a.userID, a.sessionID) < std::tie(b.userID, b.sessionID);
  });
  return live;
}

// The IDs are used as given, without trimming, so they must match the stored form. Taking the
// later expiry means that a renewal arriving late cannot shorten a session.
bool WatcherPresence::extendSession(std::string_view userID, std::string_view sessionID,
                                    TimePointType expiresAt) {
  WriterLock lock(mutex_);
  auto found = sessions_.find(watcherPresenceKey(userID, sessionID));
  if (found == sessions_.end())
    return false;
  found->second.expiresAt = std::max(found->second.expiresAt, expiresAt);
  return true;
}

size_t WatcherPresence::sessionCount() const {
  ReaderLock lock(mutex_);
  return sessions_.size();
}

}  // namespace norvel::realtime
