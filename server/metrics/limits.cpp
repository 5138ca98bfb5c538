#include "server/metrics/limits.hpp"

namespace norvel::metrics {

void registerLimitMetrics(Registry& registry, LimitRefusals refusals) {
  registry.add("norvel_limited_requests_total",
               "Requests refused with 429 by a limit (write_rate, upload_daily_bytes, "
               "register_rate, streams_per_account).",
               Registry::Type::kCounter, [refusals = std::move(refusals)] {
                 std::vector<Sample> samples;
                 for (const auto& [limit, count] : refusals())
                   samples.push_back({{{"limit", limit}}, static_cast<double>(count)});
                 return samples;
               });
}

}  // namespace norvel::metrics
