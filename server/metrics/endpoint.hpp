// The metrics listener: an HTTP server of its own, apart from the public one, that answers
// GET /metrics with the registry's text. It runs one I/O thread and few connections: a scraper
// or two, every few seconds.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "server/http/server.hpp"
#include "server/metrics/registry.hpp"

namespace norvel::metrics {

class Endpoint {
 public:
  // Listens on `address` (host:port) and serves on a thread of its own until destroyed.
  // Errors: "listen tcp <address>: <reason>".
  static Result<std::unique_ptr<Endpoint>> start(const std::string& address,
                                                 std::shared_ptr<const Registry> registry);
  // Use `start`.
  explicit Endpoint(http::ServerOptions options) : server_(std::move(options)) {}
  ~Endpoint();  // stops serving and joins the thread
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

 private:
  http::Server server_;
  std::thread thread_;
};

// The answer to one request of the metrics listener: the text for GET (or HEAD) /metrics, 404
// for other paths, 405 for other methods.
http::Response answerScrape(const http::Request& request, const Registry& registry);

}  // namespace norvel::metrics
