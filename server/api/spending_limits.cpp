/*
 * Decides whether a request may go ahead and builds the 429 answer when it may not. The
 * constructor makes a limiter only for a limit that is set, and a limiter left null refuses
 * nothing. A rate or byte limiter that says no gives back a wait, which refuse() counts and turns
 * into Retry-After; a refused stream gets a fixed wait instead. Writes, uploads and streams are
 * charged to the user ID, logins and registrations to the client address.
 */
#include "server/api/spending_limits.hpp"

#include <charconv>

#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/api/limits.hpp"

namespace norvel::api {

namespace {

constexpr std::string_view kTooManyRequests = "too many requests";
// How soon a client refused a stream may try again: streams end at no time the server knows.
constexpr std::chrono::seconds kStreamRetryAfter{10};

// The bytes an upload form will send: its declared length, or, for a chunked body, the most
// any form may send.
uint64_t uploadBytes(const http::Request& request) {
  const std::string_view declared = trimSpace(request.headers.get("Content-Length").value_or(""));
  uint64_t bytes = 0;
  const auto [end, error] =
      std::from_chars(declared.data(), declared.data() + declared.size(), bytes);
  // A missing, non-numeric, overflowing or only partly numeric length is charged as the largest
  // body: "1048576" spends 1048576 bytes, while "12x" parses as 12 but stops before the end and so
  // spends kMaxMultipartBodyBytes.
  if (declared.empty() || error != std::errc() || end != declared.data() + declared.size())
    return kMaxMultipartBodyBytes;
  return bytes;
}

}  // namespace

std::string_view limitName(Limit limit) {
  switch (limit) {
    case Limit::kWriteRate:
      return "write_rate";
    case Limit::kUploadDailyBytes:
      return "upload_daily_bytes";
    case Limit::kRegisterRate:
      return "register_rate";
    case Limit::kStreamsPerAccount:
      return "streams_per_account";
  }
  return "unknown";
}

bool isLimitedWrite(const http::Request& request) {
  if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS")
    return false;
  // The trailing slash is part of the match: POST /api/auth/x is exempt, POST /api/upload is not.
  return !request.path.starts_with("/api/auth/") && !request.path.starts_with("/api/watchers/");
}

SpendingLimits::SpendingLimits(SpendingLimitOptions options)
    : addresses_(std::move(options.trustedProxies)) {
  if (options.writeRate)
    writes_ = std::make_unique<RateLimiter>(*options.writeRate);
  if (options.uploadDailyBytes > 0)
    uploads_ = std::make_unique<UploadBudget>(options.uploadDailyBytes);
  if (options.registerRate)
    credentials_ = std::make_unique<RateLimiter>(*options.registerRate);
  if (options.maxStreamsPerAccount > 0)
    streams_ = std::make_unique<StreamSlots>(options.maxStreamsPerAccount);
}

http::Response SpendingLimits::refuse(Limit limit, std::string_view message,
                                      std::chrono::seconds retryAfter) {
  // Indexed by the enumerator's value, so a new Limit must also go into kAllLimits, which sizes
  // the array. Relaxed is enough, as the count orders no other data.
  refusals_[static_cast<size_t>(limit)].fetch_add(1, std::memory_order_relaxed);
  http::Response response = errorResponse(429, message);
  response.headers.set("Retry-After", std::to_string(retryAfter.count()));
  return response;
}

std::optional<http::Response> SpendingLimits::admitWrite(const http::Request& request,
                                                         std::string_view userID) {
  if (!writes_ || !isLimitedWrite(request))
    return std::nullopt;
  if (auto wait = writes_->take(userID, RateLimiter::Clock::now()))
    return refuse(Limit::kWriteRate, kTooManyRequests, *wait);
  return std::nullopt;
}

std::optional<http::Response> SpendingLimits::admitUpload(const http::Request& request,
                                                          std::string_view userID) {
  // The write is charged first: an upload refused for its rate spends no bytes, while one refused
  // for its bytes has already used a write.
  if (auto refused = admitWrite(request, userID))
    return refused;
  if (!uploads_)
    return std::nullopt;
  if (auto wait = uploads_->spend(userID, uploadBytes(request), UploadBudget::Clock::now()))
    return refuse(Limit::kUploadDailyBytes, "upload limit reached", *wait);
  return std::nullopt;
}

std::optional<http::Response> SpendingLimits::admitCredentials(const http::Request& request) {
  if (!credentials_)
    return std::nullopt;
  if (auto wait = credentials_->take(addresses_.of(request), RateLimiter::Clock::now()))
    return refuse(Limit::kRegisterRate, kTooManyRequests, *wait);
  return std::nullopt;
}

// Three outcomes: a slot, which the caller must keep while the stream lives; an empty optional
// when there is no cap; or the 429 as the unexpected value.
std::expected<std::optional<StreamSlots::Slot>, http::Response> SpendingLimits::admitStream(
    std::string_view userID) {
  if (!streams_)
    return std::optional<StreamSlots::Slot>();
  auto slot = streams_->acquire(userID);
  if (!slot)
    return std::unexpected(
        refuse(Limit::kStreamsPerAccount, "too many event streams", kStreamRetryAfter));
  return std::optional<StreamSlots::Slot>(std::move(*slot));
}

uint64_t SpendingLimits::refusals(Limit limit) const {
  return refusals_[static_cast<size_t>(limit)].load(std::memory_order_relaxed);
}

}  // namespace norvel::api
