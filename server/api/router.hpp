// The server's single HTTP handler: the route table, wrapped in bearer authentication where a
// route is protected and in CORS everywhere.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/work_pool.hpp"
#include "server/api/counters.hpp"
#include "server/api/login_throttle.hpp"
#include "server/api/message_notifier.hpp"
#include "server/api/registration.hpp"
#include "server/api/spending_limits.hpp"
#include "server/http/handler.hpp"
#include "server/push/service.hpp"
#include "server/realtime/hub.hpp"
#include "server/realtime/watcher_presence.hpp"
#include "server/store/store.hpp"
#include "server/uploads/upload_store.hpp"

namespace norvel::api {

struct Dependencies {
  std::shared_ptr<store::Store> store;
  std::vector<std::string> corsAllowedOrigins;
  std::string uploadDir;
  // Keeps uploaded files and serves them; null: the upload directory.
  std::shared_ptr<uploads::UploadStore> uploadStore;
  // Live events of every conversation; shared with start-up, lives as long as the process.
  std::shared_ptr<realtime::Hub> hub;
  // Who is watching; null: the router makes one with watcherPresenceTTL.
  std::shared_ptr<realtime::WatcherPresence> presence;
  // How long a watcher session lives without a heartbeat, and how often each event stream
  // writes a keep-alive and sweeps expired sessions.
  std::chrono::nanoseconds watcherPresenceTTL = realtime::kDefaultWatcherPresenceTTL;
  std::chrono::nanoseconds eventStreamHeartbeatInterval = std::chrono::seconds(25);
  // How long a replaying stream waits for an event ID it has not seen yet (zero: at once).
  std::chrono::nanoseconds replayAheadWait{};
  // Told about every new message (push notifications); null: nobody.
  std::shared_ptr<MessageNotifier> notifier;
  // Web Push: the subscription endpoints, and the notifier of new messages unless `notifier` is
  // set. Null: push not configured.
  std::shared_ptr<push::Service> pushService;
  // How repeated failed logins for one account are slowed.
  LoginThrottleOptions loginThrottle;
  // Where passwords are hashed; null: the router makes a pool of one thread per core.
  std::shared_ptr<WorkPool> hashing;
  // What the API counts (logins slowed, upload bytes); null: the router keeps its own.
  std::shared_ptr<Counters> counters;
  // Who may register.
  Registration registration = Registration::kOpen;
  // What one account or client address may spend; null: no limits.
  std::shared_ptr<SpendingLimits> limits;
};

http::Handler makeRouter(const Dependencies& dependencies);

// The pool that hashes passwords: one background thread per core (a request that wakes an I/O
// thread takes the CPU from a hash at once), queued beyond that, so a login flood costs logins
// their latency and nobody else anything.
std::shared_ptr<WorkPool> makeHashingPool();

}  // namespace norvel::api
