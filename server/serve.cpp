/*
 * Brings up one server process: it reads the settings, opens the store, builds the shared
 * services, wires them into the router and then runs the HTTP server until it stops. The hub,
 * presence registry, spending limits and counters are single objects that the router, the fanout
 * and the metrics share. The order of declarations matters, because locals are destroyed in
 * reverse and later ones use earlier ones. Failures of required steps end the process through
 * fatal().
 */
#include "server/serve.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/context.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "server/api/limits.hpp"
#include "server/api/router.hpp"
#include "server/api/upload_common.hpp"
#include "server/fanout/postgres_fanout.hpp"
#include "server/fanout/postgres_watchers.hpp"
#include "server/http/server.hpp"
#include "server/metrics/endpoint.hpp"
#include "server/metrics/instance.hpp"
#include "server/metrics/limits.hpp"
#include "server/metrics/requests.hpp"
#include "server/open_store.hpp"
#include "server/push/service.hpp"
#include "server/settings.hpp"
#include "server/uploads/postgres_upload_store.hpp"

namespace norvel::server {
namespace {

// Exits without running destructors or exit handlers, so nothing in serve() is torn down. Being
// noreturn, it lets callers use a result right after checking it, with no else branch.
[[noreturn]] void fatal(std::string_view message) {
  logLine(message);
  std::_Exit(1);
}

// Closes the store when start-up returns normally; a fatal exit skips it.
class StoreCloser {
 public:
  explicit StoreCloser(store::Store& store) : store_(store) {}
  // A destructor has no caller to return an error to, so a failed close is only logged.
  ~StoreCloser() {
    if (auto closed = store_.close(); !closed)
      logf("failed to close store: {}", closed.error().message());
  }
  // A copy would close the same store a second time.
  StoreCloser(const StoreCloser&) = delete;
  StoreCloser& operator=(const StoreCloser&) = delete;

 private:
  store::Store& store_;
};

// The connection cap, within what the process may open: the soft limit on open files is raised
// to the hard one, and a few descriptors stay for the database, uploads and logs.
size_t connectionCap(size_t wanted) {
  constexpr rlim_t kReserved = 64;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0)
    return wanted;
  // A process may raise its soft limit up to the hard one without privileges. The outcome of the
  // raise is ignored and the limit read again, so the cap follows what is really in force.
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
    (void)getrlimit(RLIMIT_NOFILE, &files);
  }
  // With a limit of 1024 the cap is at most 960, so a wanted 5000 becomes 960 and a wanted 500
  // stays. At 128 or below, holding back 64 would take half or more of the descriptors, so the
  // wanted number is used unchanged.
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur <= 2 * kReserved)
    return wanted;
  return std::min<size_t>(wanted, files.rlim_cur - kReserved);
}

}  // namespace

void serve() {
  const auto loaded = loadConfigFromEnv();
  if (!loaded)
    fatal("invalid settings: " + loaded.error().message());
  const Config& cfg = *loaded;

  // Instances share events through PostgreSQL only; SQLite serves one instance.
  if (!cfg.eventFanout.empty() && cfg.dbDriver != "postgres")
    fatal("EVENT_FANOUT=postgres requires DB_DRIVER=postgres");
  // Like the check above, made before the store is opened, so a mismatched pair of settings stops
  // the process early.
  if (cfg.uploadStore == "postgres" && cfg.dbDriver != "postgres")
    fatal("UPLOAD_STORE=postgres requires DB_DRIVER=postgres");

  auto opened = openStore(Context(), cfg);
  if (!opened)
    fatal("failed to initialize store: " + opened.error().message());
  // Placed right after opening so that it is destroyed after everything declared below, which may
  // still use the store while winding down.
  StoreCloser closer(*opened->store);

  auto pushService = push::makeService(
      opened->store, {cfg.webPushVAPIDPublicKey, cfg.webPushVAPIDPrivateKey, cfg.webPushSubject},
      {.allowHTTPEndpoints = cfg.webPushAllowHTTP,
       .allowPrivateNetworks = cfg.webPushAllowPrivateNetworks,
       .caFile = cfg.webPushTestCAFile});
  if (!pushService)
    fatal("failed to initialize web push: " + pushService.error().message());

  if (auto made = makeDirectories(cfg.uploadDir, 0755); !made) {
    fatal("failed to create upload dir: " + made.error().message());
  }

  // Declared before the server: answers it streams read from the store.
  std::shared_ptr<uploads::UploadStore> uploadStore;
  if (cfg.uploadStore == "postgres") {
    // This `opened` hides the store's result of the same name until the block ends. Without the
    // postgres setting, uploadStore stays null and the router has the upload directory alone.
    auto opened = uploads::PostgresUploadStore::open(Context(), cfg.postgresDSN);
    if (!opened)
      fatal("failed to open upload store: " + opened.error().message());
    uploadStore = std::move(*opened);
  }

  auto hub = std::make_shared<realtime::Hub>(realtime::HubOptions{
      .replayWindow = cfg.eventReplayWindow, .replayCapacity = cfg.eventReplayLimit});
  auto presence = std::make_shared<realtime::WatcherPresence>(cfg.watcherPresenceTTL);
  // Declared after the hub and the registry, which both fanouts are given by reference, so that
  // they are destroyed first. They stay null when no fanout is configured, and later code tests
  // eventFanout to learn which case holds.
  std::unique_ptr<fanout::PostgresFanout> eventFanout;
  std::unique_ptr<fanout::PostgresWatchers> watcherFanout;
  if (!cfg.eventFanout.empty()) {
    // A fresh random ID for each start, given to both fanouts so that they act under the same
    // instance identity.
    auto instanceID = randomUUIDv4();
    if (!instanceID)
      fatal("failed to start event fanout: " + instanceID.error().message());
    auto started = fanout::startPostgresFanout(
        *hub,
        {.dsn = cfg.postgresDSN, .instanceID = *instanceID, .retention = cfg.eventReplayWindow});
    if (!started)
      fatal("failed to start event fanout: " + started.error().message());
    eventFanout = std::move(*started);
    auto watchers = fanout::startPostgresWatchers(
        *presence, *hub,
        {.dsn = cfg.postgresDSN, .instanceID = *instanceID, .ttl = cfg.watcherPresenceTTL});
    if (!watchers)
      fatal("failed to start event fanout: " + watchers.error().message());
    watcherFanout = std::move(*watchers);
  }

  // Made here rather than by the router so that metrics can read them.
  auto hashing = api::makeHashingPool();
  auto apiCounters = std::make_shared<api::Counters>();
  auto limits = std::make_shared<api::SpendingLimits>(cfg.spending);
  // One guard serves both form hooks of the server below, so streaming and admission judge free
  // space by the same directory and minimum.
  auto disk = std::make_shared<const api::DiskGuard>(api::uploadDirOrDefault(cfg.uploadDir),
                                                     cfg.uploadMinFree);
  http::Handler handler = api::makeRouter({
      .store = opened->store,
      .corsAllowedOrigins = cfg.corsAllowedOrigins,
      .uploadDir = cfg.uploadDir,
      .uploadStore = uploadStore,
      .hub = hub,
      .presence = presence,
      .watcherPresenceTTL = cfg.watcherPresenceTTL,
      .eventStreamHeartbeatInterval = cfg.eventStreamHeartbeatInterval,
      // Another instance may hand out an ID a moment before this one sees it.
      .replayAheadWait = eventFanout ? std::chrono::seconds(2) : std::chrono::seconds(0),
      .pushService = *pushService,
      .loginThrottle =
          {
              .freeFailures = cfg.loginFreeFailures,
              .window = cfg.loginFailureWindow,
              .firstDelay = cfg.loginFirstDelay,
              .maxDelay = cfg.loginMaxDelay,
              .maxAccounts = cfg.loginTrackedAccounts,
          },
      .hashing = hashing,
      .counters = apiCounters,
      .registration = cfg.registration,
      .limits = limits,
  });

  // Metrics: each answer counted by its route; the listener opens once the server exists.
  std::shared_ptr<metrics::Registry> metricsRegistry;
  // A null registry means metrics are off; the block after the server is built tests the same
  // pointer.
  if (!cfg.metricsAddr.empty()) {
    metricsRegistry = std::make_shared<metrics::Registry>();
    auto requests = std::make_shared<metrics::RequestMetrics>();
    requests->registerIn(*metricsRegistry);
    // Wrapping has to happen before the handler is moved into the server. The request metrics are
    // registered first because this call gives away the local pointer to them.
    handler = metrics::instrument(std::move(handler), std::move(requests));
    // The callback holds its own shared pointer to the limits, so they live as long as it does,
    // and it reads the refusal counts each time it runs rather than once here.
    metrics::registerLimitMetrics(*metricsRegistry, [limits] {
      std::vector<std::pair<std::string, uint64_t>> refusals;
      for (const api::Limit limit : api::kAllLimits)
        refusals.emplace_back(api::limitName(limit), limits->refusals(limit));
      return refusals;
    });
  }

  // The summary of the settings in force is written before the server object below is constructed.
  logf("norvel server listening on {}", cfg.serverAddr);
  logf("db driver: {}", opened->driver);
  if (opened->driver == "sqlite")
    logf("sqlite dsn: {}", cfg.sqliteDSN);
  logf("cors allowed origins: {}", join(cfg.corsAllowedOrigins, ","));
  logf("upload dir: {}", cfg.uploadDir);
  if (uploadStore)
    logf("upload store: postgres");
  logf("web push enabled: {}", (*pushService)->enabled());
  if (eventFanout)
    logf("event fanout: postgres");
  // Open registration is not mentioned. Anything other than kOpen and kInvite is logged as
  // "closed", so a new mode needs its own name here.
  if (cfg.registration != api::Registration::kOpen)
    logf("registration: {}", cfg.registration == api::Registration::kInvite ? "invite" : "closed");

  // Admission receives the same `limits` object as the router and the metrics, so what it spends
  // or refuses is counted together with the rest. `handler` is moved from here and must not be
  // used afterwards.
  http::Server server({
      .address = cfg.serverAddr,
      .handler = std::move(handler),
      .bodyLimit = api::requestBodyLimit,
      .bodyTooLarge = api::bodyTooLargeHandler(cfg.corsAllowedOrigins),
      .formStreaming = api::formStreaming(api::uploadDirOrDefault(cfg.uploadDir), disk),
      .formAdmission = api::formAdmission(*opened->store, cfg.corsAllowedOrigins, limits, disk),
      .limits =
          {
              .headTimeout = cfg.httpHeadTimeout,
              .bodyMinRate = cfg.httpBodyMinRate,
              .idleTimeout = cfg.httpIdleTimeout,
              .writeTimeout = cfg.httpWriteTimeout,
              .maxConnections = connectionCap(cfg.httpMaxConnections),
              .requestTimeout = cfg.requestTimeout,
          },
  });
  // Declared after the server so that it is destroyed before it, since the metrics it exposes are
  // registered against the server object.
  std::unique_ptr<metrics::Endpoint> metricsEndpoint;
  if (metricsRegistry) {
    // These metrics need the finished server, which is why registration comes in two parts. The
    // endpoint starts only after both, so its first reader finds the full set.
    metrics::registerInstanceMetrics(*metricsRegistry, server, *hub);
    metrics::registerWorkMetrics(
        *metricsRegistry,
        {.store = *opened->store, .hashing = *hashing, .api = *apiCounters, .push = **pushService});
    auto started = metrics::Endpoint::start(cfg.metricsAddr, metricsRegistry);
    if (!started)
      fatal("failed to start metrics: " + started.error().message());
    metricsEndpoint = std::move(*started);
    logf("metrics listening on {}", cfg.metricsAddr);
  }
  // A normal return unwinds the locals and closes the store last of those declared after it was
  // opened; an error leaves through fatal() and skips that.
  if (auto served = server.serve(); !served)
    fatal("server stopped: " + served.error().message());
}

}  // namespace norvel::server
