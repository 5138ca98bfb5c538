// Requests refused by the server's spending limits, counted per limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/metrics/registry.hpp"

namespace norvel::metrics {

// Each limit's fixed name with its refusals so far, read at every scrape.
using LimitRefusals = std::function<std::vector<std::pair<std::string, uint64_t>>()>;

// Adds norvel_limited_requests_total{limit="..."}: one sample per limit, set or not.
void registerLimitMetrics(Registry& registry, LimitRefusals refusals);

}  // namespace norvel::metrics
