#include "server/metrics/requests.hpp"

namespace norvel::metrics {

RequestMetrics::Route& RequestMetrics::route(std::string_view pattern) {
  const std::string_view name = pattern.empty() ? "other" : pattern;
  {
    ReaderLock lock(mutex_);
    if (auto found = routes_.find(name); found != routes_.end())
      return *found->second;
  }
  WriterLock lock(mutex_);
  auto& slot = routes_[std::string(name)];
  if (!slot)
    slot = std::make_unique<Route>();
  return *slot;
}

void RequestMetrics::observe(std::string_view pattern, int status, std::chrono::nanoseconds took) {
  Route& counted = route(pattern);
  const int statusClass = status / 100;
  if (statusClass >= 1 && statusClass <= 5)
    counted.byClass[statusClass - 1].fetch_add(1, std::memory_order_relaxed);
  counted.latency.observe(std::chrono::duration<double>(took).count());
}

void RequestMetrics::registerIn(Registry& registry) {
  registry.add(
      "norvel_http_requests_total", "Requests answered, by route pattern and status class.",
      Registry::Type::kCounter, [this] {
        std::vector<Sample> samples;
        ReaderLock lock(mutex_);
        for (const auto& [pattern, counted] : routes_) {
          for (size_t i = 0; i < counted->byClass.size(); ++i) {
            const uint64_t count = counted->byClass[i].load(std::memory_order_relaxed);
            if (count > 0) {
              samples.push_back({{{"route", pattern}, {"class", std::to_string(i + 1) + "xx"}},
                                 static_cast<double>(count)});
            }
          }
        }
        return samples;
      });
  registry.addHistograms(
      "norvel_http_request_duration_seconds",
      "Time from a request's routing to its answer (a stream's until it starts), by route "
      "pattern.",
      [this] {
        std::vector<std::pair<Labels, Histogram::Snapshot>> histograms;
        ReaderLock lock(mutex_);
        for (const auto& [pattern, counted] : routes_)
          histograms.emplace_back(Labels{{"route", pattern}}, counted->latency.snapshot());
        return histograms;
      },
      latencyBounds());
}

http::Handler instrument(http::Handler handler, std::shared_ptr<RequestMetrics> metrics) {
  return [handler = std::move(handler), metrics = std::move(metrics)](http::Request& request) {
    const auto start = std::chrono::steady_clock::now();
    http::Response response = handler(request);
    metrics->observe(request.routePattern, response.status,
                     std::chrono::steady_clock::now() - start);
    return response;
  };
}

}  // namespace norvel::metrics
