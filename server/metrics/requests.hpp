// Requests answered by the API, counted by route pattern and status class, with their latency.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "server/http/handler.hpp"
#include "server/metrics/registry.hpp"

namespace norvel::metrics {

// Thread-safe. Routes are the patterns of the route table, a set fixed at start-up; a request
// outside every pattern (or answered before routing, as a CORS preflight is) counts as "other".
class RequestMetrics {
 public:
  void observe(std::string_view route, int status, std::chrono::nanoseconds took);

  // Adds norvel_http_requests_total and norvel_http_request_duration_seconds; `this` must
  // outlive the registry's scrapes.
  void registerIn(Registry& registry);

 private:
  struct Route {
    std::array<std::atomic<uint64_t>, 5> byClass{};  // 1xx to 5xx
    Histogram latency{latencyBounds()};
  };
  Route& route(std::string_view pattern);

  mutable SharedMutex mutex_;
  std::map<std::string, std::unique_ptr<Route>, std::less<>> routes_ GUARDED_BY(mutex_);
};

// The handler, with each answer it gives counted in `metrics` under the pattern the route table
// matched (Request::routePattern).
http::Handler instrument(http::Handler handler, std::shared_ptr<RequestMetrics> metrics);

}  // namespace norvel::metrics
