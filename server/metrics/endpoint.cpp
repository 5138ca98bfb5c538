/*
 * Serves the registry's text over a small HTTP server that has its own thread. Starting opens the
 * listener first and only then launches the thread, which passes requests to a handler sharing
 * ownership of the registry. Destruction stops the server and waits for that thread.
 */
#include "server/metrics/endpoint.hpp"

#include "common/log.hpp"
#include "server/http/serve_mux.hpp"

namespace norvel::metrics {

http::Response answerScrape(const http::Request& request, const Registry& registry) {
  // The path is checked before the method, so a POST to another path gets 404, not 405.
  if (request.path != "/metrics")
    return http::notFoundText();
  http::Response response;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.headers.set("Allow", "GET, HEAD");
    return response;
  }
  response.headers.set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  response.body = registry.render();
  return response;
}

Result<std::unique_ptr<Endpoint>> Endpoint::start(const std::string& address,
                                                  std::shared_ptr<const Registry> registry) {
  http::ServerOptions options;
  options.address = address;
  options.handler = [registry = std::move(registry)](http::Request& request) {
    return answerScrape(request, *registry);
  };
  options.threads = 1;
  options.limits.maxConnections = 64;
  options.limits.requestTimeout = std::chrono::seconds(10);
  auto endpoint = std::make_unique<Endpoint>(std::move(options));
  if (auto listening = endpoint->server_.listen(); !listening)
    return fail(listening.error());
  // The thread keeps a raw pointer to `server_`; it stays valid when the returned unique_ptr
  // moves, because the Endpoint itself stays put on the heap.
  endpoint->thread_ = std::thread([server = &endpoint->server_] {
    if (auto served = server->serve(); !served)
      logf("metrics listener stopped: {}", served.error().message());
  });
  return endpoint;
}

// Stopping must come first, or the join would wait on a loop still serving. After a failed listen
// there is no thread to join.
Endpoint::~Endpoint() {
  server_.stop();
  if (thread_.joinable())
    thread_.join();
}

}  // namespace norvel::metrics
