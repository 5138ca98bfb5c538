// What one account, or one client address, may spend: writes at a rate, upload bytes per day,
// registrations and logins at a rate, open event streams. Each limit is off unless set; state is
// in memory, per instance. A refused request is answered 429 with Retry-After before it costs a
// password hash, a database write or a byte on disk.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "server/api/client_address.hpp"
#include "server/api/rate_limiter.hpp"
#include "server/api/stream_slots.hpp"
#include "server/api/upload_budget.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace norvel::api {

enum class Limit { kWriteRate, kUploadDailyBytes, kRegisterRate, kStreamsPerAccount };
inline constexpr Limit kAllLimits[] = {Limit::kWriteRate, Limit::kUploadDailyBytes,
                                       Limit::kRegisterRate, Limit::kStreamsPerAccount};

// The limit's fixed name, as metrics label it: "write_rate", "upload_daily_bytes", ...
std::string_view limitName(Limit limit);

struct SpendingLimitOptions {
  std::optional<Rate> writeRate;     // per account
  uint64_t uploadDailyBytes = 0;     // per account; 0: none
  std::optional<Rate> registerRate;  // per client address, registrations and logins together
  size_t maxStreamsPerAccount = 0;   // 0: none
  std::vector<Network> trustedProxies;
};

// Whether the request is one of the writes WRITE_RATE limits: any method but GET, HEAD and
// OPTIONS, outside logins and logouts (which have limits of their own) and watcher heartbeats.
bool isLimitedWrite(const http::Request& request);

// Thread-safe; shared by every request.
class SpendingLimits {
 public:
  explicit SpendingLimits(SpendingLimitOptions options);

  // Each returns nullopt when the request may go ahead (and counts it), else the 429 answer.
  // A write of the account's (isLimitedWrite).
  std::optional<http::Response> admitWrite(const http::Request& request, std::string_view userID);
  // An upload form: a write, and the bytes of its body from the account's day.
  std::optional<http::Response> admitUpload(const http::Request& request, std::string_view userID);
  // A registration or login, from its client address.
  std::optional<http::Response> admitCredentials(const http::Request& request);
  // A place for one more event stream of the account (nullopt: no cap), or the 429 answer.
  std::expected<std::optional<StreamSlots::Slot>, http::Response> admitStream(
      std::string_view userID);

  // Requests refused by the limit so far.
  uint64_t refusals(Limit limit) const;

 private:
  http::Response refuse(Limit limit, std::string_view message, std::chrono::seconds retryAfter);

  const ClientAddresses addresses_;
  std::unique_ptr<RateLimiter> writes_;
  std::unique_ptr<UploadBudget> uploads_;
  std::unique_ptr<RateLimiter> credentials_;
  std::unique_ptr<StreamSlots> streams_;
  std::array<std::atomic<uint64_t>, std::size(kAllLimits)> refusals_{};
};

}  // namespace norvel::api
