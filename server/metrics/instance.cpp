#include "server/metrics/instance.hpp"

namespace norvel::metrics {

void registerInstanceMetrics(Registry& registry, const http::Server& server,
                             const realtime::Hub& hub) {
  using Type = Registry::Type;
  registry.addValue("norvel_http_open_connections", "Connections open on the public listener.",
                    Type::kGauge,
                    [&server] { return static_cast<double>(server.openConnections()); });
  registry.addValue("norvel_event_streams_open", "Event streams open.", Type::kGauge,
                    [&hub] { return static_cast<double>(hub.clientCount()); });
  registry.addValue("norvel_events_delivered_total", "Events taken into a stream's queue.",
                    Type::kCounter, [&hub] { return static_cast<double>(hub.totals().delivered); });
  registry.addValue("norvel_events_dropped_total",
                    "Events dropped for a stream whose queue was full.", Type::kCounter,
                    [&hub] { return static_cast<double>(hub.totals().dropped); });
}

}  // namespace norvel::metrics
