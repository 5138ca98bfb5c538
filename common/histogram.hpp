// A histogram that any thread may add to without a lock: counts of values at or below each of a
// fixed set of bounds, their sum and their number. The metrics listener reads it as a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvel {

// Thread-safe, lock-free; observing costs a search of the bounds and three relaxed atomic adds.
class Histogram {
 public:
  // `bounds` ascending.
  explicit Histogram(std::vector<double> bounds);

  void observe(double value);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, values at or below it
    uint64_t count = 0;
    double sum = 0;
  };
  Snapshot snapshot() const;
  const std::vector<double>& bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // per bound, values in (previous, bound]
  std::atomic<uint64_t> count_{0};
  std::atomic<double> sum_{0};
};

}  // namespace norvel
