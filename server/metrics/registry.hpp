// Metrics in the Prometheus text format, kept in memory by this instance. Each family has a name,
// a help text and a type; its samples are read at scrape time from whoever counts them (the
// components keep their own counters, so nothing here is global). Labels hold route patterns,
// status classes and limit names, never user data.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/histogram.hpp"
#include "common/mutex.hpp"

namespace norvel::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  Labels labels;
  double value = 0;
};

// Seconds, from a millisecond to ten seconds: request latency.
std::vector<double> latencyBounds();

// Thread-safe. Families are added at start-up and read at every scrape.
class Registry {
 public:
  enum class Type { kCounter, kGauge };

  // A family whose samples `collect` returns at each scrape.
  void add(std::string name, std::string help, Type type,
           std::function<std::vector<Sample>()> collect);
  // A family of one sample without labels.
  void addValue(std::string name, std::string help, Type type, std::function<double()> value);
  // A histogram family: `collect` returns each labelled histogram of it.
  void addHistograms(std::string name, std::string help,
                     std::function<std::vector<std::pair<Labels, Histogram::Snapshot>>()> collect,
                     std::vector<double> bounds);

  // Every family, in the order added, as the text a scrape receives.
  std::string render() const;

 private:
  struct Family {
    std::string name;
    std::string help;
    std::string type;
    std::function<void(const std::string& name, std::string& out)> write;
  };

  mutable Mutex mutex_;
  std::vector<Family> families_ GUARDED_BY(mutex_);
};

}  // namespace norvel::metrics
