#include "server/api/http.hpp"

#include "common/json/writer.hpp"

namespace norvel::api {

http::Response jsonTextResponse(int status, std::string_view json) {
  http::Response response;
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.body.reserve(json.size() + 1);
  response.body.append(json).push_back('\n');
  return response;
}

http::Response errorResponse(int status, std::string_view message) {
  // An ad-hoc object: keys in sorted order, which for one key is just "error".
  json::Writer out;
  out.beginObject().key("error").string(message).endObject();
  http::Response response = jsonTextResponse(status, out.text());
  // Every 401 of the API asks for a bearer token (RFC 6750).
  if (status == 401)
    response.headers.set("WWW-Authenticate", "Bearer");
  return response;
}

http::Response serverErrorResponse(std::string_view message, Error cause) {
  http::Response response = errorResponse(500, message);
  response.cause = std::move(cause);
  return response;
}

http::Response methodNotAllowedResponse(std::string_view allow) {
  http::Response response = errorResponse(405, "method not allowed");
  response.headers.set("Allow", allow);
  return response;
}

http::Response statusResponse(int status) {
  http::Response response;
  response.status = status;
  return response;
}

http::Response healthHandler(http::Request&) {
  return jsonTextResponse(200, R"({"status":"ok"})");
}

}  // namespace norvel::api
