// Which users have a command-line watcher listening right now.
//
// Each watcher-kind event stream holds one session, named by the user ID and a session ID the
// client chose. A session lives `ttl` past its registration or last heartbeat; a user is online
// while one of their sessions has not expired. Operations that change a user's online state
// return a transition, which the caller publishes as "presence.updated" after the call (the
// registry never calls out while locked). Memory only: a restart forgets every session.
// Thread-safe; one registry per process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "common/mutex.hpp"
#include "server/realtime/hub.hpp"

namespace norvel::realtime {

inline constexpr std::chrono::seconds kDefaultWatcherPresenceTTL{30};

inline const Error kWatcherPresenceUserIDRequired =
    Error::sentinel("watcher presence user id is required");
inline const Error kWatcherPresenceSessionIDRequired =
    Error::sentinel("watcher presence session id is required");
// A blank conversation ID is refused with the hub's kConversationIDMissing.

// A user just came online (or went offline); these conversations are to be told.
struct WatcherPresenceTransition {
  std::string userID;
  std::vector<std::string> conversationIDs;  // ascending byte order, no repeats
  bool online = false;
};

// The watchers of other instances that share this one's database, as last read from it.
class WatchersElsewhere {
 public:
  virtual ~WatchersElsewhere() = default;
  // Whether the user has a live watcher session on another instance. Answers from memory at
  // once; called under the registry's lock, so it calls nothing back.
  virtual bool isOnline(std::string_view userID) const = 0;
  // Renews a session that another instance holds: true when one is known under these IDs (the
  // renewal reaches its instance a moment later).
  virtual bool heartbeat(std::string_view userID, std::string_view sessionID) = 0;
  // Told (under the registry's lock) that a session was registered or removed here.
  virtual void sessionsChanged() = 0;
};

// A live session as the registry holds it, for instances that share their watchers.
struct WatcherSessionSnapshot {
  std::string userID;
  std::string sessionID;
  std::vector<std::string> conversationIDs;  // ascending
  std::chrono::system_clock::time_point expiresAt;

  bool operator==(const WatcherSessionSnapshot&) const = default;
};

struct WatcherHeartbeat {
  std::optional<WatcherPresenceTransition> transition;
  bool found = false;
};

class WatcherPresence {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using TimePointType = std::chrono::system_clock::time_point;

  // An empty registry; `now` is the wall clock (the system clock unless a test passes one).
  explicit WatcherPresence(std::chrono::nanoseconds ttl, Clock now = {});
  WatcherPresence(const WatcherPresence&) = delete;
  WatcherPresence& operator=(const WatcherPresence&) = delete;

  // Stores the session (replacing one under the same key) for the trimmed, non-blank
  // conversation IDs, expiring ttl from now. An online transition with the user's conversations
  // when the user was offline. Errors: kWatcherPresenceUserIDRequired,
  // kWatcherPresenceSessionIDRequired.
  Result<std::optional<WatcherPresenceTransition>> registerSession(
      std::string_view userID, std::string_view sessionID,
      std::span<const std::string> conversationIDs);

  // Renews a session still in the registry (even one expired but not yet swept, which brings
  // the user back online: an online transition). Not found for blank IDs or a removed session.
  WatcherHeartbeat heartbeat(std::string_view userID, std::string_view sessionID);

  // Removes the session; an offline transition when it was the user's last live one.
  std::optional<WatcherPresenceTransition> unregisterSession(std::string_view userID,
                                                             std::string_view sessionID);

  // Adds the conversation to every session of the user (expired ones still present included).
  // Errors: kWatcherPresenceUserIDRequired, kConversationIDMissing.
  Result<void> subscribeUser(std::string_view userID, std::string_view conversationID);

  // Whether the user has a session that has not expired; removes nothing.
  bool isOnline(std::string_view userID) const;

  // Sweeps expired sessions; an offline transition for each user left with no live session.
  std::vector<WatcherPresenceTransition> expire();

  // Sessions held, expired ones not yet swept included (tests and diagnostics).
  size_t sessionCount() const;

  // Counts the watchers of other instances too: a user online elsewhere is online here, and
  // no transition is reported for a user who stays online elsewhere. Set before the registry
  // is shared; `elsewhere` outlives it.
  void setElsewhere(WatchersElsewhere* elsewhere) { elsewhere_ = elsewhere; }

  // The sessions that have not expired, ordered by user and session ID.
  std::vector<WatcherSessionSnapshot> liveSessions() const;

  // Moves a session's expiry to `expiresAt` when that is later (a heartbeat another instance
  // took for it); false when no such session is held.
  bool extendSession(std::string_view userID, std::string_view sessionID, TimePointType expiresAt);

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  struct Session {
    std::string userID;
    std::string sessionID;
    std::set<std::string> conversations;
    TimePoint expiresAt;
  };

  TimePoint now() const;
  bool hasActiveSessionsLocked(const std::string& userID, TimePoint now) const
      REQUIRES_SHARED(mutex_);
  std::vector<std::string> userConversationIDsLocked(const std::string& userID) const
      REQUIRES_SHARED(mutex_);
  void removeUserSessionLocked(const std::string& userID, const std::string& sessionID)
      REQUIRES(mutex_);

  // Whether the user counts as online: a live session here, or one elsewhere.
  bool onlineLocked(const std::string& userID, TimePoint now) const REQUIRES_SHARED(mutex_);

  const std::chrono::nanoseconds ttl_;
  const Clock nowFn_;
  WatchersElsewhere* elsewhere_ = nullptr;
  mutable SharedMutex mutex_;
  // Sessions are keyed by user ID, NUL, session ID; a user's entry in userSessions_ lists
  // exactly their keys' session IDs and is never empty.
  std::unordered_map<std::string, Session> sessions_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::set<std::string>> userSessions_ GUARDED_BY(mutex_);
  // No session expires before this (a lower bound: heartbeats only move expiries later).
  TimePoint nextExpiry_ GUARDED_BY(mutex_) = TimePoint::max();
};

// The registry key of a session: the user ID, one NUL character, then the session ID.
std::string watcherPresenceKey(std::string_view userID, std::string_view sessionID);

}  // namespace norvel::realtime
