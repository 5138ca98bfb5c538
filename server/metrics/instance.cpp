/*
 * Fills a registry with metric families whose values come from callbacks, so each call reads the
 * live state of the server, hub, store, hashing pool, push service or API counters instead of a
 * number saved at registration. Those callbacks hold references, not ownership: the objects behind
 * them must outlive the last call. Work pools share one helper that derives five families from a
 * single load function, and the database families depend on which kind of load the store reports.
 */
#include "server/metrics/instance.hpp"

#include <string>

namespace norvel::metrics {

namespace {

using Type = Registry::Type;

// A double holds whole numbers exactly up to 2^53; past that, neighbours merge, so
// 9007199254740993 reads as 9007199254740992.
double asNumber(uint64_t value) {
  return static_cast<double>(value);
}

// The families of a work pool's queue: `<prefix>_queued`, `<prefix>_started_total`,
// `<prefix>_waits_total`, `<prefix>_wait_seconds_total` and `<prefix>_refused_total`; `work` names
// what queues.
void addPoolFamilies(Registry& registry, const std::string& prefix, const std::string& work,
                     std::function<WorkPoolLoad()> load) {
  // Each of the five callbacks keeps its own copy of `load` and calls it separately, so the values
  // may come from slightly different moments and need not add up. With the prefix
  // "norvel_postgres_operations" this first family is "norvel_postgres_operations_queued".
  registry.addValue(prefix + "_queued", work + " waiting now.", Type::kGauge,
                    [load] { return static_cast<double>(load().queued); });
  registry.addValue(prefix + "_started_total", work + " a thread took.", Type::kCounter,
                    [load] { return asNumber(load().started); });
  registry.addValue(prefix + "_waits_total", work + " that found every thread busy and waited.",
                    Type::kCounter, [load] { return asNumber(load().waited); });
  registry.addValue(prefix + "_wait_seconds_total", work + ": seconds spent waiting, in all.",
                    Type::kCounter, [load] { return load().waitSeconds; });
  registry.addValue(prefix + "_refused_total", work + " refused because the queue was full.",
                    Type::kCounter, [load] { return asNumber(load().refused); });
}

// The load read here only decides which families exist; the choice is made once. The callbacks
// capture the store and ask it again, since `now` is gone by the time they run.
void registerDatabaseMetrics(Registry& registry, store::Store& store) {
  const store::DatabaseLoad now = store.load();
  if (now.writer) {
    registry.addValue("norvel_sqlite_writer_queued",
                      "Write operations waiting for the SQLite writer's next batch.", Type::kGauge,
                      [&store] {
                        // The writer is tested again on each call because this is a fresh load;
                        // without one the gauge reads 0.
                        const store::DatabaseLoad load = store.load();
                        return static_cast<double>(load.writer ? load.writer->queued : 0);
                      });
    registry.addHistograms(
        "norvel_sqlite_write_batch_size",
        "Write operations the SQLite writer ran in one transaction (one commit).",
        [&store] {
          std::vector<std::pair<Labels, Histogram::Snapshot>> histograms;
          // A load with a writer yields one histogram without labels; otherwise the vector stays
          // empty and there is no histogram to report.
          if (store::DatabaseLoad load = store.load(); load.writer)
            histograms.emplace_back(Labels{}, std::move(load.writer->batchSizes));
          return histograms;
        },
        {store::kWriteBatchBounds.begin(), store::kWriteBatchBounds.end()});
  }
  // Tested independently of the writer. If a later load has no connections, the callbacks fall
  // back to a default WorkPoolLoad instead of reading an empty optional.
  if (now.connections) {
    // One thread per connection runs the operations: waiting for a thread is waiting for a
    // connection.
    addPoolFamilies(registry, "norvel_postgres_operations", "PostgreSQL operations",
                    [&store] { return store.load().connections.value_or(WorkPoolLoad{}); });
  }
}

}  // namespace

void registerInstanceMetrics(Registry& registry, const http::Server& server,
                             const realtime::Hub& hub) {
  using Type = Registry::Type;
  registry.addValue("norvel_http_open_connections", "Connections open on the public listener.",
                    Type::kGauge,
                    [&server] { return static_cast<double>(server.openConnections()); });
  registry.addValue("norvel_event_streams_open", "Event streams open.", Type::kGauge,
                    [&hub] { return static_cast<double>(hub.clientCount()); });
  // Delivered and dropped each take their own `totals()`, so events counted between the two calls
  // can show in one and not in the other.
  registry.addValue("norvel_events_delivered_total", "Events taken into a stream's queue.",
                    Type::kCounter, [&hub] { return static_cast<double>(hub.totals().delivered); });
  registry.addValue("norvel_events_dropped_total",
                    "Events dropped for a stream whose queue was full.", Type::kCounter,
                    [&hub] { return static_cast<double>(hub.totals().dropped); });
}

void registerWorkMetrics(Registry& registry, const WorkParts& parts) {
  registerDatabaseMetrics(registry, parts.store);
  // The capture binds to the hashing object directly, so the callback does not go through `parts`
  // when it runs.
  addPoolFamilies(registry, "norvel_password_hashing",
                  "Password hashing jobs (registrations, logins)",
                  [&hashing = parts.hashing] { return hashing.load(); });
  // A local reference captured by reference binds to the service itself, so the callbacks below
  // stay valid after this function returns, as long as the service lives.
  const push::Service& push = parts.push;
  registry.addValue("norvel_push_sent_total", "Web Push messages a push service accepted.",
                    Type::kCounter, [&push] { return asNumber(push.tally().sent); });
  registry.addValue("norvel_push_failed_total",
                    "Web Push messages not delivered: refused endpoint, no answer, subscription "
                    "gone, or another status.",
                    Type::kCounter, [&push] { return asNumber(push.tally().failed); });
  registry.addValue("norvel_push_dropped_total",
                    "New-message notifications dropped before sending: queue full, deadline "
                    "passed while queued, or shutting down.",
                    Type::kCounter, [&push] { return asNumber(push.tally().dropped); });
  // Relaxed loads suffice for these counters: each value is reported alone, and no other data is
  // read on the strength of it.
  const api::Counters& api = parts.api;
  registry.addValue("norvel_logins_slowed_total",
                    "Logins answered late after repeated failures for their account.",
                    Type::kCounter,
                    [&api] { return asNumber(api.loginsSlowed.load(std::memory_order_relaxed)); });
  registry.addValue("norvel_upload_bytes_total",
                    "Bytes of uploaded files stored, message attachments included.", Type::kCounter,
                    [&api] { return asNumber(api.uploadBytes.load(std::memory_order_relaxed)); });
}

}  // namespace norvel::metrics
