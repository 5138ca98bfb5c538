// The server's settings, read once from the environment at start-up.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "server/api/registration.hpp"
#include "server/api/spending_limits.hpp"

namespace norvel::server {

// One environment variable the server reads: the table of them is the one list that loading,
// `server --help` and the README's settings table share.
struct Setting {
  std::string_view name;
  // The value used when the variable is unset or blank ("" for none).
  std::string_view fallback;
  // How the default reads when it is not `fallback` itself ("the value of `DATABASE_URL`"); empty:
  // `fallback` in backquotes, or "empty" when that is empty.
  std::string_view defaultNote;
  // What it sets, as the README says it (Markdown: `code` in backquotes).
  std::string_view meaning;
};

// Every setting, in the order the README and `server --help` list them.
std::span<const Setting> allSettings();

// How a setting's default reads in the README (Markdown).
std::string defaultText(const Setting& setting);

struct Config {
  std::string serverAddr;
  std::string dbDriver;
  std::string sqliteDSN;
  std::string postgresDSN;
  std::vector<std::string> corsAllowedOrigins;
  std::string uploadDir;
  // Free bytes an upload must leave on the upload directory's file system; 0: no guard.
  uint64_t uploadMinFree = uint64_t{256} << 20;
  // "dir" (files in uploadDir) or "postgres" (files in the database).
  std::string uploadStore = "dir";
  std::string webPushVAPIDPublicKey;
  std::string webPushVAPIDPrivateKey;  // never logged
  std::string webPushSubject;
  // Each event stream's keep-alive and sweep period, and a watcher session's life without a
  // heartbeat (settable so tests need not wait 25 and 30 seconds).
  std::chrono::nanoseconds eventStreamHeartbeatInterval = std::chrono::seconds(25);
  std::chrono::nanoseconds watcherPresenceTTL = std::chrono::seconds(30);
  // Lets Web Push reach plain http endpoints (WEB_PUSH_TEST_ALLOW_HTTP=1), for tests that run a
  // push service on loopback; real push services are https only.
  bool webPushAllowHTTP = false;
  // Certificate authorities trusted for push services instead of the system's
  // (WEB_PUSH_TEST_CA_FILE), for tests that run a push service with a certificate of their own.
  std::string webPushTestCAFile;
  // Lets Web Push reach loopback, private and other restricted addresses
  // (WEB_PUSH_ALLOW_PRIVATE_NETWORKS=1): an intranet push service, or the tests' mock.
  bool webPushAllowPrivateNetworks = false;
  // Connection limits and the request deadline (see http::ConnectionLimits for defaults).
  std::chrono::milliseconds httpHeadTimeout{10'000};
  size_t httpBodyMinRate = 1024;
  std::chrono::milliseconds httpIdleTimeout{60'000};
  std::chrono::milliseconds httpWriteTimeout{30'000};
  size_t httpMaxConnections = 10'000;
  std::chrono::milliseconds requestTimeout{15'000};
  // Slowing of repeated failed logins for one account.
  size_t loginFreeFailures = 10;
  std::chrono::nanoseconds loginFailureWindow = std::chrono::minutes(1);
  std::chrono::nanoseconds loginFirstDelay = std::chrono::milliseconds(250);
  std::chrono::nanoseconds loginMaxDelay = std::chrono::seconds(4);
  size_t loginTrackedAccounts = 10'000;
  // How long, and how many, recent events are kept for streams that reconnect with replay.
  std::chrono::nanoseconds eventReplayWindow = std::chrono::minutes(5);
  size_t eventReplayLimit = 10'000;
  // "" (events stay in this process) or "postgres" (instances on one database share events and
  // watcher presence).
  std::string eventFanout;
  // host:port of the metrics listener; empty: none.
  std::string metricsAddr;
  // Who may register.
  api::Registration registration = api::Registration::kOpen;
  // What one account or client address may spend; every limit off by default.
  api::SpendingLimitOptions spending;
};

// The variable's value trimmed, or `fallback` when that is empty (or the variable unset).
std::string envOrDefault(const char* name, std::string_view fallback);

// The driver name trimmed and lower-cased; "sqlite" when empty.
std::string normalizeDBDriver(std::string_view driver);

// A positive duration: a whole number followed by "ms", "s" or "m" ("25s", "500ms").
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// A whole number above zero, at most `max`.
Result<size_t> parseCount(std::string_view text, size_t max);

// A number of bytes, optionally followed by "B", "KiB", "MiB", "GiB" or "TiB" ("256MiB"); 0 is
// allowed.
Result<uint64_t> parseSize(std::string_view text);

// Every setting from the environment; an unreadable duration or count is an error naming its
// variable.
Result<Config> loadConfigFromEnv();

}  // namespace norvel::server
