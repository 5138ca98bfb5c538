// The client of the server's HTTP JSON API: its base URL and token, and the JSON request routine
// every operation goes through. Server refusals come back as APIError values.
//
// One Client may be used from several threads at once (the watch heartbeat beside the stream
// reader); changing its URL or token is not synchronised and happens only on the command thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/api/errors.hpp"
#include "common/context.hpp"
#include "common/error.hpp"
#include "common/json/decode.hpp"

namespace norvel::api {

class HttpTransport;

inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(15);

class Client {
 public:
  Client();

  // Validates and sets the base URL; on error the previous one stays.
  Result<void> SetServerURL(std::string_view serverURL);
  // The base URL, or empty text when none is set.
  const std::string& ServerURL() const { return baseURL_; }

  void SetToken(std::string_view token);
  const std::string& Token() const { return token_; }

  // The time limit of one request (connecting, sending, and reading the whole answer).
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // One JSON request to `path` (relative to the base URL, with an optional query, its
  // percent-encoding kept as given). `body` is the JSON text to send; `into` receives the first
  // JSON value of a 2xx answer other than 204.
  Result<void> doJSON(const Context& context, std::string_view method, std::string_view path,
                      const std::optional<std::string>& body = std::nullopt,
                      const json::FieldDecoder* into = nullptr) const;

 private:
  std::shared_ptr<HttpTransport> http_;
  std::string baseURL_;   // serialised; empty when none is set
  std::string origin_;    // scheme://authority of the base URL
  std::string basePath_;  // path prefix without trailing "/"
  std::string token_;
  std::chrono::milliseconds timeout_ = kRequestTimeout;
};

// A client for the server URL with the trimmed token.
Result<Client> NewClient(std::string_view serverURL, std::string_view token);

}  // namespace norvel::api
