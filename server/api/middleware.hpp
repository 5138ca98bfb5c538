// The layers around the route table: CORS for every request, bearer authentication for the
// protected routes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "server/api/caller.hpp"
#include "server/http/handler.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

// Each entry trimmed, empty entries dropped; the one entry "*" when nothing is left.
std::vector<std::string> normalizeAllowedOrigins(const std::vector<std::string>& origins);

// Sets the CORS fields on every answer and answers every OPTIONS request 204 itself, before
// authentication and routing.
http::Middleware corsMiddleware(const std::vector<std::string>& allowedOrigins);

// "Bearer <token>" (scheme in any letter case, one blank): the token, or "empty bearer token" /
// "invalid authorization header".
Result<std::string> parseBearerToken(std::string_view header);

// Resolves the bearer token through the store on every request and calls the protected handler
// with the caller it names; answers 401 (no token, or one that names no session) or 500 (the
// store failed) itself.
BearerLayer bearerAuthMiddleware(store::Store& store);

}  // namespace norvel::api
