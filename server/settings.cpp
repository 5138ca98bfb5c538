#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "common/text.hpp"
#include "server/api/middleware.hpp"

namespace norvel::server {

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

Result<std::chrono::nanoseconds> durationFromEnv(const char* name, std::string_view fallback) {
  auto duration = parseDuration(envOrDefault(name, fallback));
  if (!duration)
    return wrapped(duration.error(), name);
  return duration;
}

Result<std::chrono::milliseconds> millisFromEnv(const char* name, std::string_view fallback) {
  auto duration = durationFromEnv(name, fallback);
  if (!duration)
    return fail(duration.error());
  return std::chrono::ceil<std::chrono::milliseconds>(*duration);
}

Result<size_t> countFromEnv(const char* name, std::string_view fallback, size_t max) {
  auto count = parseCount(envOrDefault(name, fallback), max);
  if (!count)
    return wrapped(count.error(), name);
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

Result<Config> loadConfigFromEnv() {
  auto heartbeat = durationFromEnv("EVENT_STREAM_HEARTBEAT_INTERVAL", "25s");
  if (!heartbeat)
    return fail(heartbeat.error());
  auto ttl = durationFromEnv("WATCHER_PRESENCE_TTL", "30s");
  if (!ttl)
    return fail(ttl.error());
  auto headTimeout = millisFromEnv("HTTP_HEAD_TIMEOUT", "10s");
  if (!headTimeout)
    return fail(headTimeout.error());
  auto bodyMinRate = countFromEnv("HTTP_BODY_MIN_RATE", "1024", size_t{1} << 30);
  if (!bodyMinRate)
    return fail(bodyMinRate.error());
  auto idleTimeout = millisFromEnv("HTTP_IDLE_TIMEOUT", "60s");
  if (!idleTimeout)
    return fail(idleTimeout.error());
  auto writeTimeout = millisFromEnv("HTTP_WRITE_TIMEOUT", "30s");
  if (!writeTimeout)
    return fail(writeTimeout.error());
  auto maxConnections = countFromEnv("HTTP_MAX_CONNECTIONS", "10000", size_t{1} << 24);
  if (!maxConnections)
    return fail(maxConnections.error());
  auto requestTimeout = millisFromEnv("REQUEST_TIMEOUT", "15s");
  if (!requestTimeout)
    return fail(requestTimeout.error());
  auto freeFailures = countFromEnv("LOGIN_FREE_FAILURES", "10", 1'000'000);
  if (!freeFailures)
    return fail(freeFailures.error());
  auto failureWindow = durationFromEnv("LOGIN_FAILURE_WINDOW", "1m");
  if (!failureWindow)
    return fail(failureWindow.error());
  auto firstDelay = durationFromEnv("LOGIN_FIRST_DELAY", "250ms");
  if (!firstDelay)
    return fail(firstDelay.error());
  auto maxDelay = durationFromEnv("LOGIN_MAX_DELAY", "4s");
  if (!maxDelay)
    return fail(maxDelay.error());
  auto trackedAccounts = countFromEnv("LOGIN_TRACKED_ACCOUNTS", "10000", size_t{1} << 24);
  if (!trackedAccounts)
    return fail(trackedAccounts.error());
  auto replayWindow = durationFromEnv("EVENT_REPLAY_WINDOW", "5m");
  if (!replayWindow)
    return fail(replayWindow.error());
  auto replayLimit = countFromEnv("EVENT_REPLAY_LIMIT", "10000", size_t{1} << 24);
  if (!replayLimit)
    return fail(replayLimit.error());
  std::string fanout = toLowerASCII(envOrDefault("EVENT_FANOUT", ""));
  if (fanout == "none" || fanout == "off")
    fanout.clear();
  if (!fanout.empty() && fanout != "postgres")
    return fail("EVENT_FANOUT: unsupported value " + fanout + " (use postgres)");
  return Config{
      .serverAddr = envOrDefault("SERVER_ADDR", ":8080"),
      .dbDriver = normalizeDBDriver(envOrDefault("DB_DRIVER", "sqlite")),
      .sqliteDSN = envOrDefault("SQLITE_DSN", "./norvel.sqlite"),
      .postgresDSN = envOrDefault("POSTGRES_DSN", envOrDefault("DATABASE_URL", "")),
      .corsAllowedOrigins =
          api::normalizeAllowedOrigins(split(envOrDefault("CORS_ALLOWED_ORIGINS", "*"), ",")),
      .uploadDir = envOrDefault("UPLOAD_DIR", "./uploads"),
      .webPushVAPIDPublicKey = envOrDefault("WEB_PUSH_VAPID_PUBLIC_KEY", ""),
      .webPushVAPIDPrivateKey = envOrDefault("WEB_PUSH_VAPID_PRIVATE_KEY", ""),
      .webPushSubject = envOrDefault("WEB_PUSH_SUBJECT", ""),
      .eventStreamHeartbeatInterval = *heartbeat,
      .watcherPresenceTTL = *ttl,
      .webPushAllowHTTP = envOrDefault("WEB_PUSH_TEST_ALLOW_HTTP", "") == "1",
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
  };
}

}  // namespace norvel::server
