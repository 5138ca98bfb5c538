#include "server/metrics/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace norvel::metrics {

namespace {

// A label value with backslash, double quote and line feed escaped, as the format asks.
std::string escapedLabel(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '"')
      out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string number(double value) {
  if (std::isinf(value))
    return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value))
    return "NaN";
  return fmt::format("{}", value);
}

void writeSample(std::string& out, std::string_view name, const Labels& labels, double value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0)
        out += ',';
      out += labels[i].first + "=\"" + escapedLabel(labels[i].second) + '"';
    }
    out += '}';
  }
  out += ' ' + number(value) + '\n';
}

}  // namespace

std::vector<double> latencyBounds() {
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

void Registry::add(std::string name, std::string help, Type type,
                   std::function<std::vector<Sample>()> collect) {
  MutexLock lock(mutex_);
  families_.push_back({std::move(name), std::move(help),
                       type == Type::kCounter ? "counter" : "gauge",
                       [collect = std::move(collect)](const std::string& name, std::string& out) {
                         for (const Sample& sample : collect())
                           writeSample(out, name, sample.labels, sample.value);
                       }});
}

void Registry::addValue(std::string name, std::string help, Type type,
                        std::function<double()> value) {
  add(std::move(name), std::move(help), type, [value = std::move(value)] {
    return std::vector<Sample>{{{}, value()}};
  });
}

void Registry::addHistograms(
    std::string name, std::string help,
    std::function<std::vector<std::pair<Labels, Histogram::Snapshot>>()> collect,
    std::vector<double> bounds) {
  MutexLock lock(mutex_);
  families_.push_back(
      {std::move(name), std::move(help), "histogram",
       [collect = std::move(collect), bounds = std::move(bounds)](const std::string& name,
                                                                  std::string& out) {
         for (const auto& [labels, snapshot] : collect()) {
           Labels withBound = labels;
           withBound.emplace_back("le", "");
           for (size_t i = 0; i < bounds.size(); ++i) {
             withBound.back().second = number(bounds[i]);
             writeSample(out, name + "_bucket", withBound,
                         static_cast<double>(snapshot.cumulative[i]));
           }
           withBound.back().second = "+Inf";
           writeSample(out, name + "_bucket", withBound, static_cast<double>(snapshot.count));
           writeSample(out, name + "_sum", labels, snapshot.sum);
           writeSample(out, name + "_count", labels, static_cast<double>(snapshot.count));
         }
       }});
}

std::string Registry::render() const {
  MutexLock lock(mutex_);
  std::string out;
  for (const Family& family : families_) {
    out += "# HELP " + family.name + " " + family.help + "\n";
    out += "# TYPE " + family.name + " " + family.type + "\n";
    family.write(family.name, out);
  }
  return out;
}

}  // namespace norvel::metrics
