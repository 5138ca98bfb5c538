// One HTTP request as the handlers see it: read whole (headers and body) by the network layer,
// except a multipart form the network layer was asked to read as it arrived (`form`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.hpp"
#include "server/http/headers.hpp"
#include "server/http/multipart.hpp"

namespace norvel::http {

struct Request {
  std::string method;
  std::string target;    // as received: path and query, still escaped
  std::string path;      // the path, percent-decoded
  std::string rawPath;   // the path as received (escaped)
  std::string rawQuery;  // after "?", still escaped; empty when there is none
  Headers headers;
  std::string body;
  // Set (and `body` left empty) when the network layer read a multipart body as it arrived
  // (ServerOptions::formStreaming): the form, or why it could not be read. The handler takes it.
  std::shared_ptr<Result<MultipartForm>> form;
  std::string remoteAddress;
  // The route table's pattern that matched the path, once routed ("/api/users/me",
  // "/api/conversations/"); empty before, and for a path outside every pattern.
  std::string routePattern;
  // Carries the request's deadline (work past it fails) and lets the handler's work wait off
  // its thread (common/suspension.hpp). It ends with the request: a stream that needs a
  // context later makes its own.
  Context context;

  // The first value of a query parameter, decoded ("+" is a blank); nullopt when absent.
  std::optional<std::string> query(std::string_view name) const;
  // The first value of a query parameter, or "" when absent.
  std::string queryValue(std::string_view name) const { return query(name).value_or(""); }
};

// Splits a request target into its escaped path and query and decodes the path. False when the
// target is not an origin-form path ("/..."), or an absolute URL whose path can be taken.
bool parseTarget(std::string_view target, Request& request);

}  // namespace norvel::http
