// How busy a store's database is: what waits in its queues now and what has waited, read by the
// metrics listener at each scrape. Each database fills in the parts it has.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "common/histogram.hpp"
#include "common/work_pool.hpp"

namespace norvel::store {

// The bounds of the writer's batch-size histogram: powers of two up to the largest batch.
inline constexpr std::array<double, 10> kWriteBatchBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

struct DatabaseLoad {
  // SQLite's one writer: operations waiting for its next batch, and how many each batch ran.
  struct Writer {
    size_t queued = 0;
    Histogram::Snapshot batchSizes;
  };
  std::optional<Writer> writer;
  // PostgreSQL: operations waiting for a connection (one thread per connection runs them).
  std::optional<WorkPoolLoad> connections;
};

}  // namespace norvel::store
