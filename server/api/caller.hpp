// Who sent a request on a protected route: what the bearer layer hands each handler behind it.
#pragma once

#include <functional>
#include <string>

#include "server/http/handler.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/models/user.hpp"

namespace norvel::api {

// The authenticated user as the bearer layer found it for one request: the public profile (its
// username already the one the user goes by) and the session token the request presented. The
// password hash stays in the store's record; it never travels with a request.
struct Caller {
  models::UserProfile user;
  std::string token;
};

// The handler of a protected route: called only once the request is authenticated, with its
// caller, on the request's fiber like every handler (server/http/handler.hpp).
using CallerHandler = std::function<http::Response(http::Request&, const Caller&)>;

// Puts a protected handler behind authentication: the result answers requests the layer refuses
// itself and calls the handler with the caller otherwise.
using BearerLayer = std::function<http::Handler(CallerHandler)>;

}  // namespace norvel::api
