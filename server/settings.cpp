#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "common/text.hpp"
#include "server/api/middleware.hpp"

namespace norvel::server {

namespace {

constexpr Setting kSettings[] = {
    {"SERVER_ADDR", ":8080", "",
     "Listen address, `host:port`; an empty host means every interface."},
    {"DB_DRIVER", "sqlite", "", "`sqlite` or `postgres` (any letter case)."},
    {"SQLITE_DSN", "./norvel.sqlite", "",
     "SQLite database file (or `file:` URI). It and its `-wal` and `-shm` files are kept "
     "owner-only (0600): they hold every session token."},
    {"POSTGRES_DSN", "", "the value of `DATABASE_URL`",
     "PostgreSQL connection string (URL or `key=value` form). Never logged; errors show only its "
     "host, port and database name."},
    {"DATABASE_URL", "", "", "Fallback for `POSTGRES_DSN`."},
    {"CORS_ALLOWED_ORIGINS", "*", "",
     "Comma-separated browser origins allowed by CORS; `*` allows all."},
    {"UPLOAD_MIN_FREE", "256MiB", "",
     "Free space an upload must leave on the file system of `UPLOAD_DIR` (`KiB`, `MiB`, `GiB`); "
     "an upload or attachment that would leave less is refused `507 {\"error\":\"insufficient "
     "storage\"}` and nothing of it is kept. `0` turns the guard off."},
    {"UPLOAD_DIR", "./uploads", "",
     "Where uploaded files are stored and served from under `/static/uploads/` (with `nosniff`; "
     "HTML, SVG, XML and JavaScript files as sandboxed attachments). Created with its parents if "
     "missing."},
    {"UPLOAD_STORE", "dir", "",
     "Where uploaded files are kept: `dir` (in `UPLOAD_DIR`) or `postgres` (in the database, "
     "so every instance serves every file; needs `DB_DRIVER=postgres`, start-up stops "
     "otherwise). Files arrive in `UPLOAD_DIR` either way; see \"Running several instances\"."},
    {"WEB_PUSH_VAPID_PUBLIC_KEY", "", "", "VAPID public key for Web Push."},
    {"WEB_PUSH_VAPID_PRIVATE_KEY", "", "", "VAPID private key for Web Push. Never logged."},
    {"WEB_PUSH_SUBJECT", "", "", "VAPID subscriber contact."},
    {"WEB_PUSH_ALLOW_PRIVATE_NETWORKS", "", "",
     "`1` lets Web Push reach push services on loopback, private and other internal addresses, "
     "refused otherwise; see \"Web Push\"."},
    {"EVENT_STREAM_HEARTBEAT_INTERVAL", "25s", "",
     "How often each open event stream writes a keep-alive comment and sweeps expired watcher "
     "sessions (`ms`, `s` or `m`)."},
    {"WATCHER_PRESENCE_TTL", "30s", "",
     "How long a watcher session stays online without a heartbeat (`ms`, `s` or `m`)."},
    {"HTTP_HEAD_TIMEOUT", "10s", "",
     "Time to receive a request's head, from the connection's opening or from the first byte of a "
     "later request."},
    {"HTTP_BODY_MIN_RATE", "1024", "",
     "Bytes per second a request body must average, counted after a first `HTTP_HEAD_TIMEOUT`."},
    {"HTTP_IDLE_TIMEOUT", "60s", "",
     "How long a kept-alive connection may wait for its next request."},
    {"HTTP_WRITE_TIMEOUT", "30s", "",
     "How long a write to a client (an answer, an event-stream frame) may make no progress."},
    {"HTTP_MAX_CONNECTIONS", "10000", "",
     "Open connections at most (and never more than the open-file limit allows); beyond it the "
     "oldest idle kept-alive connection is closed, or the new one if none is idle."},
    {"REQUEST_TIMEOUT", "15s", "",
     "Deadline of each request's work (database, password hashing); past it the request fails as "
     "a store error does. PostgreSQL statements get what is left of it as their statement "
     "timeout."},
    {"LOGIN_FREE_FAILURES", "10", "",
     "Failed logins for one account, each within `LOGIN_FAILURE_WINDOW` of the one before, that "
     "are answered at once; later ones are slowed (see \"Password guessing\")."},
    {"LOGIN_FAILURE_WINDOW", "1m", "", "How long a failed login counts against its account."},
    {"LOGIN_FIRST_DELAY", "250ms", "",
     "The delay of the first slowed login; it doubles with each further failure."},
    {"LOGIN_MAX_DELAY", "4s", "", "The longest delay of a slowed login."},
    {"LOGIN_TRACKED_ACCOUNTS", "10000", "", "Accounts whose failures are remembered at once."},
    {"EVENT_REPLAY_WINDOW", "5m", "",
     "How long recent events are kept for event streams that reconnect with `replay=1` (`ms`, `s` "
     "or `m`); with `EVENT_FANOUT=postgres` also how long event rows stay in the database."},
    {"EVENT_REPLAY_LIMIT", "10000", "",
     "Recent events kept at most for replay; older ones answer `resync`."},
    {"EVENT_FANOUT", "", "",
     "`postgres` to run several instances on one PostgreSQL database (needs "
     "`DB_DRIVER=postgres`; start-up stops otherwise); see \"Running several instances\"."},
    {"REGISTRATION", "open", "",
     "Who may register: `open` (anyone), `invite` (only with a code from `server invite create`) "
     "or `closed` (nobody; the operator adds accounts with `server user add`); see \"Invites\"."},
    {"WRITE_RATE", "", "",
     "Writes one account may make, as `N/DURATION` (`60/1m`; `s`, `m` or `h`): messages, edits, "
     "deletes, reactions, uploads, conversations, titles, usernames, push subscriptions. Beyond "
     "it `429` with `Retry-After`. Empty: no limit."},
    {"UPLOAD_DAILY_BYTES", "", "",
     "Bytes of uploads and attachments one account may send in any 24 hours (`KiB`, `MiB`, "
     "`GiB`); beyond it `429 {\"error\":\"upload limit reached\"}`. Empty: no limit."},
    {"REGISTER_RATE", "", "",
     "Registrations and logins together from one client address, as `N/DURATION`; beyond it "
     "`429`. Empty: no limit."},
    {"TRUSTED_PROXIES", "", "",
     "Comma-separated networks (`10.0.0.0/8`, `::1`) of reverse proxies whose "
     "`X-Forwarded-For` names the client for `REGISTER_RATE`; empty: the peer is the client."},
    {"MAX_STREAMS_PER_ACCOUNT", "", "",
     "Event streams one account may hold open; the next is answered `429`. Empty: no limit."},
    {"METRICS_ADDR", "", "",
     "`host:port` of a second listener that serves `GET /metrics` in the Prometheus text format "
     "(empty: none); see \"Metrics\"."},
};

// The setting of that name; a name missing from the table does not compile.
consteval const Setting& setting(std::string_view name) {
  for (const Setting& candidate : kSettings) {
    if (candidate.name == name)
      return candidate;
  }
  throw "not a setting";
}

std::string fromEnv(const Setting& setting) {
  return envOrDefault(std::string(setting.name).c_str(), setting.fallback);
}

// The setting with a default computed at start-up (another setting's value).
std::string fromEnv(const Setting& setting, std::string_view fallback) {
  return envOrDefault(std::string(setting.name).c_str(), fallback);
}

}  // namespace

std::span<const Setting> allSettings() {
  return kSettings;
}

std::string defaultText(const Setting& setting) {
  if (!setting.defaultNote.empty())
    return std::string(setting.defaultNote);
  if (setting.fallback.empty())
    return "empty";
  return "`" + std::string(setting.fallback) + "`";
}

std::string envOrDefault(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  const std::string value = raw ? trimmed(raw) : std::string();
  return value.empty() ? std::string(fallback) : value;
}

std::string normalizeDBDriver(std::string_view driver) {
  std::string normalized = toLowerASCII(trimSpace(driver));
  return normalized.empty() ? "sqlite" : normalized;
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  const std::string_view value = trimSpace(text);
  int64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  const std::string_view unit(end, value.data() + value.size());
  // Bounded so that the count in nanoseconds cannot overflow.
  if (error != std::errc() || end == value.data() || count <= 0 || count > 1'000'000'000'000)
    return fail("invalid duration " + std::string(value));
  if (unit == "ms")
    return std::chrono::milliseconds(count);
  if (unit == "s" && count <= 40'000'000)
    return std::chrono::seconds(count);
  if (unit == "m" && count <= 600'000)
    return std::chrono::minutes(count);
  return fail("invalid duration " + std::string(value));
}

namespace {

Result<std::chrono::nanoseconds> durationFromEnv(const Setting& setting) {
  auto duration = parseDuration(fromEnv(setting));
  if (!duration)
    return wrapped(duration.error(), setting.name);
  return duration;
}

Result<std::chrono::milliseconds> millisFromEnv(const Setting& setting) {
  auto duration = durationFromEnv(setting);
  if (!duration)
    return fail(duration.error());
  return std::chrono::ceil<std::chrono::milliseconds>(*duration);
}

Result<size_t> countFromEnv(const Setting& setting, size_t max) {
  auto count = parseCount(fromEnv(setting), max);
  if (!count)
    return wrapped(count.error(), setting.name);
  return count;
}

}  // namespace

Result<size_t> parseCount(std::string_view text, size_t max) {
  const std::string_view value = trimSpace(text);
  size_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (error != std::errc() || end != value.data() + value.size() || count == 0 || count > max)
    return fail("invalid number " + std::string(value));
  return count;
}

Result<uint64_t> parseSize(std::string_view text) {
  const std::string_view value = trimSpace(text);
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  const std::string_view unit = trimSpace(std::string_view(end, value.data() + value.size()));
  const std::pair<std::string_view, int> kUnits[] = {{"", 0},     {"B", 0},    {"KiB", 10},
                                                     {"MiB", 20}, {"GiB", 30}, {"TiB", 40}};
  if (error == std::errc() && end != value.data()) {
    for (const auto& [name, shift] : kUnits) {
      if (unit == name && count <= (uint64_t{1} << 62) >> shift)
        return count << shift;
    }
  }
  return fail("invalid size " + std::string(value) + " (use bytes, KiB, MiB or GiB)");
}

namespace {

// The setting's value by `parse`, or `off` when it is empty.
template <class Value, class Parse>
Result<Value> optionalFromEnv(const Setting& setting, Value off, Parse parse) {
  const std::string text = fromEnv(setting);
  if (text.empty())
    return off;
  auto parsed = parse(text);
  if (!parsed)
    return wrapped(parsed.error(), setting.name);
  return Value(*parsed);
}

Result<api::SpendingLimitOptions> spendingLimitsFromEnv() {
  api::SpendingLimitOptions limits;
  auto writeRate =
      optionalFromEnv(setting("WRITE_RATE"), std::optional<api::Rate>(), api::parseRate);
  if (!writeRate)
    return fail(writeRate.error());
  auto registerRate =
      optionalFromEnv(setting("REGISTER_RATE"), std::optional<api::Rate>(), api::parseRate);
  if (!registerRate)
    return fail(registerRate.error());
  auto dailyBytes = optionalFromEnv(setting("UPLOAD_DAILY_BYTES"), uint64_t{0}, parseSize);
  if (!dailyBytes)
    return fail(dailyBytes.error());
  auto streams = optionalFromEnv(setting("MAX_STREAMS_PER_ACCOUNT"), size_t{0},
                                 [](std::string_view text) { return parseCount(text, 1'000'000); });
  if (!streams)
    return fail(streams.error());
  auto proxies = api::parseNetworks(fromEnv(setting("TRUSTED_PROXIES")));
  if (!proxies)
    return wrapped(proxies.error(), "TRUSTED_PROXIES");
  return api::SpendingLimitOptions{.writeRate = *writeRate,
                                   .uploadDailyBytes = *dailyBytes,
                                   .registerRate = *registerRate,
                                   .maxStreamsPerAccount = *streams,
                                   .trustedProxies = std::move(*proxies)};
}

}  // namespace

Result<Config> loadConfigFromEnv() {
  auto heartbeat = durationFromEnv(setting("EVENT_STREAM_HEARTBEAT_INTERVAL"));
  if (!heartbeat)
    return fail(heartbeat.error());
  auto ttl = durationFromEnv(setting("WATCHER_PRESENCE_TTL"));
  if (!ttl)
    return fail(ttl.error());
  auto headTimeout = millisFromEnv(setting("HTTP_HEAD_TIMEOUT"));
  if (!headTimeout)
    return fail(headTimeout.error());
  auto bodyMinRate = countFromEnv(setting("HTTP_BODY_MIN_RATE"), size_t{1} << 30);
  if (!bodyMinRate)
    return fail(bodyMinRate.error());
  auto idleTimeout = millisFromEnv(setting("HTTP_IDLE_TIMEOUT"));
  if (!idleTimeout)
    return fail(idleTimeout.error());
  auto writeTimeout = millisFromEnv(setting("HTTP_WRITE_TIMEOUT"));
  if (!writeTimeout)
    return fail(writeTimeout.error());
  auto maxConnections = countFromEnv(setting("HTTP_MAX_CONNECTIONS"), size_t{1} << 24);
  if (!maxConnections)
    return fail(maxConnections.error());
  auto requestTimeout = millisFromEnv(setting("REQUEST_TIMEOUT"));
  if (!requestTimeout)
    return fail(requestTimeout.error());
  auto freeFailures = countFromEnv(setting("LOGIN_FREE_FAILURES"), 1'000'000);
  if (!freeFailures)
    return fail(freeFailures.error());
  auto failureWindow = durationFromEnv(setting("LOGIN_FAILURE_WINDOW"));
  if (!failureWindow)
    return fail(failureWindow.error());
  auto firstDelay = durationFromEnv(setting("LOGIN_FIRST_DELAY"));
  if (!firstDelay)
    return fail(firstDelay.error());
  auto maxDelay = durationFromEnv(setting("LOGIN_MAX_DELAY"));
  if (!maxDelay)
    return fail(maxDelay.error());
  auto trackedAccounts = countFromEnv(setting("LOGIN_TRACKED_ACCOUNTS"), size_t{1} << 24);
  if (!trackedAccounts)
    return fail(trackedAccounts.error());
  auto replayWindow = durationFromEnv(setting("EVENT_REPLAY_WINDOW"));
  if (!replayWindow)
    return fail(replayWindow.error());
  auto replayLimit = countFromEnv(setting("EVENT_REPLAY_LIMIT"), size_t{1} << 24);
  if (!replayLimit)
    return fail(replayLimit.error());
  std::string fanout = toLowerASCII(fromEnv(setting("EVENT_FANOUT")));
  if (fanout == "none" || fanout == "off")
    fanout.clear();
  if (!fanout.empty() && fanout != "postgres")
    return fail("EVENT_FANOUT: unsupported value " + fanout + " (use postgres)");
  auto uploadMinFree = parseSize(fromEnv(setting("UPLOAD_MIN_FREE")));
  if (!uploadMinFree)
    return wrapped(uploadMinFree.error(), "UPLOAD_MIN_FREE");
  auto spending = spendingLimitsFromEnv();
  if (!spending)
    return fail(spending.error());
  const std::string registration = toLowerASCII(fromEnv(setting("REGISTRATION")));
  if (registration != "open" && registration != "invite" && registration != "closed")
    return fail("REGISTRATION: unsupported value " + registration +
                " (use open, invite or closed)");
  std::string uploadStore = toLowerASCII(fromEnv(setting("UPLOAD_STORE")));
  if (uploadStore != "dir" && uploadStore != "postgres")
    return fail("UPLOAD_STORE: unsupported value " + uploadStore + " (use dir or postgres)");
  return Config{
      .serverAddr = fromEnv(setting("SERVER_ADDR")),
      .dbDriver = normalizeDBDriver(fromEnv(setting("DB_DRIVER"))),
      .sqliteDSN = fromEnv(setting("SQLITE_DSN")),
      .postgresDSN = fromEnv(setting("POSTGRES_DSN"), fromEnv(setting("DATABASE_URL"))),
      .corsAllowedOrigins =
          api::normalizeAllowedOrigins(split(fromEnv(setting("CORS_ALLOWED_ORIGINS")), ",")),
      .uploadDir = fromEnv(setting("UPLOAD_DIR")),
      .uploadMinFree = *uploadMinFree,
      .uploadStore = std::move(uploadStore),
      .webPushVAPIDPublicKey = fromEnv(setting("WEB_PUSH_VAPID_PUBLIC_KEY")),
      .webPushVAPIDPrivateKey = fromEnv(setting("WEB_PUSH_VAPID_PRIVATE_KEY")),
      .webPushSubject = fromEnv(setting("WEB_PUSH_SUBJECT")),
      .eventStreamHeartbeatInterval = *heartbeat,
      .watcherPresenceTTL = *ttl,
      // Switches of the test suite's, not settings of the server's: kept out of the table.
      .webPushAllowHTTP = envOrDefault("WEB_PUSH_TEST_ALLOW_HTTP", "") == "1",
      .webPushTestCAFile = envOrDefault("WEB_PUSH_TEST_CA_FILE", ""),
      .webPushAllowPrivateNetworks = fromEnv(setting("WEB_PUSH_ALLOW_PRIVATE_NETWORKS")) == "1",
      .httpHeadTimeout = *headTimeout,
      .httpBodyMinRate = *bodyMinRate,
      .httpIdleTimeout = *idleTimeout,
      .httpWriteTimeout = *writeTimeout,
      .httpMaxConnections = *maxConnections,
      .requestTimeout = *requestTimeout,
      .loginFreeFailures = *freeFailures,
      .loginFailureWindow = *failureWindow,
      .loginFirstDelay = *firstDelay,
      .loginMaxDelay = *maxDelay,
      .loginTrackedAccounts = *trackedAccounts,
      .eventReplayWindow = *replayWindow,
      .eventReplayLimit = *replayLimit,
      .eventFanout = std::move(fanout),
      .metricsAddr = fromEnv(setting("METRICS_ADDR")),
      .registration = registration == "invite"   ? api::Registration::kInvite
                      : registration == "closed" ? api::Registration::kClosed
                                                 : api::Registration::kOpen,
      .spending = std::move(*spending),
  };
}

}  // namespace norvel::server
