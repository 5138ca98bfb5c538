// The gauges and counters of this instance's parts, read from them at each scrape.
#pragma once

#include "common/work_pool.hpp"
#include "server/api/counters.hpp"
#include "server/http/server.hpp"
#include "server/metrics/registry.hpp"
#include "server/push/service.hpp"
#include "server/realtime/hub.hpp"
#include "server/store/store.hpp"

namespace norvel::metrics {

// Adds the open connections of `server` and the hub's streams and events; both must outlive
// the registry's scrapes.
void registerInstanceMetrics(Registry& registry, const http::Server& server,
                             const realtime::Hub& hub);

// The parts that queue work or count what they did; each must outlive the registry's scrapes.
struct WorkParts {
  store::Store& store;
  WorkPool& hashing;
  const api::Counters& api;
  const push::Service& push;
};

// Adds the database's queues (the families of the driver in use only), the password-hashing
// queue, Web Push outcomes, logins slowed and upload bytes.
void registerWorkMetrics(Registry& registry, const WorkParts& parts);

}  // namespace norvel::metrics
