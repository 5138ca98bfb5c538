// How every handler answers: JSON bodies, JSON errors, 405 with "Allow", empty 204s, and the
// strict decoding of JSON request bodies. The functions build a response and write nothing: the
// handler returns it and the connection writes it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/models/requests.hpp"
#include "server/models/wire.hpp"

namespace norvel::api {

// "Content-Type: application/json", the status, and the JSON text followed by a newline.
http::Response jsonTextResponse(int status, std::string_view json);

// A record (or list of records) in its wire form; "<", ">" and "&" escaped.
template <class T>
http::Response jsonResponse(int status, const T& value) {
  return jsonTextResponse(status, models::toJSON(value));
}

// {"error": message}; a 401 also carries "WWW-Authenticate: Bearer".
http::Response errorResponse(int status, std::string_view message);

// 500 {"error": message}. The cause goes to the server's log (once, with the request line), never
// to the client; it must hold no secret.
http::Response serverErrorResponse(std::string_view message, Error cause);

// 405 "method not allowed" with the "Allow" field set to `allow`.
http::Response methodNotAllowedResponse(std::string_view allow);

// The status alone: no body and no "Content-Type".
http::Response statusResponse(int status);

// Decodes the request body strictly into a request record; every failure means 400
// "invalid JSON body" to the caller.
template <class RequestRecord>
Result<RequestRecord> decodeJSONBody(const http::Request& request) {
  return models::decodeRequest<RequestRecord>(request.body);
}

// Any method: 200 {"status":"ok"}. Touches nothing else.
http::Response healthHandler(http::Request& request);

}  // namespace norvel::api
