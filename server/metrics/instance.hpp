// The gauges and counters of this instance's parts, read from them at each scrape.
#pragma once

#include "server/http/server.hpp"
#include "server/metrics/registry.hpp"
#include "server/realtime/hub.hpp"

namespace norvel::metrics {

// Adds the open connections of `server` and the hub's streams and events; both must outlive
// the registry's scrapes.
void registerInstanceMetrics(Registry& registry, const http::Server& server,
                             const realtime::Hub& hub);

}  // namespace norvel::metrics
