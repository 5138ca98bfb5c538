/*
 * Wraps handlers in two layers that each return a new handler around the one they are given. The
 * CORS layer calls the inner handler first and adds its fields to the finished response, so error
 * answers carry them too. The bearer layer works the other way round: it turns the header into a
 * token and the token into a user before the protected handler runs. It holds the store by
 * reference, so the store must outlive the handlers built here.
 */
#include "server/api/middleware.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "server/api/http.hpp"

namespace norvel::api {

std::vector<std::string> normalizeAllowedOrigins(const std::vector<std::string>& origins) {
  std::vector<std::string> normalized;
  for (const std::string& origin : origins) {
    std::string entry = trimmed(origin);
    if (!entry.empty())
      normalized.push_back(std::move(entry));
  }
  if (normalized.empty())
    normalized.emplace_back("*");
  return normalized;
}

http::Middleware corsMiddleware(const std::vector<std::string>& allowedOrigins) {
  auto origins = normalizeAllowedOrigins(allowedOrigins);
  // A single "*" among other entries opens the API to every origin; the remaining entries then no
  // longer matter.
  const bool allowAll = std::find(origins.begin(), origins.end(), "*") != origins.end();
  return [origins = std::move(origins), allowAll](http::Handler next) -> http::Handler {
    return [origins, allowAll, next = std::move(next)](http::Request& request) {
      const std::string origin = trimmed(request.headers.get("Origin").value_or(""));
      http::Response response;
      // Browsers send preflight requests without the Authorization header, so passing them on
      // would end in a 401 on protected routes.
      if (request.method == "OPTIONS") {
        response.status = 204;
      } else {
        response = next(request);
      }
      if (!origin.empty()) {
        response.headers.add("Vary", "Origin");
        response.headers.add("Vary", "Access-Control-Request-Method");
        response.headers.add("Vary", "Access-Control-Request-Headers");
      }
      // The match is exact, so an entry with a trailing slash never equals a browser's Origin. An
      // unlisted origin still has its request handled; it only lacks the field that lets the page
      // read the answer.
      if (allowAll) {
        response.headers.set("Access-Control-Allow-Origin", "*");
      } else if (!origin.empty() &&
                 std::find(origins.begin(), origins.end(), origin) != origins.end()) {
        response.headers.set("Access-Control-Allow-Origin", origin);
      }
      response.headers.set("Access-Control-Allow-Methods", "GET,POST,PATCH,DELETE,OPTIONS");
      response.headers.set("Access-Control-Allow-Headers", "Authorization,Content-Type");
      return response;
    };
  };
}

Result<std::string> parseBearerToken(std::string_view header) {
  const std::string_view value = trimSpace(header);
  // The split is at the first blank: "bearer  abc" gives "abc", while "Bearer" alone has no blank
  // and is refused.
  const size_t blank = value.find(' ');
  if (blank == std::string_view::npos || !equalFoldASCII(value.substr(0, blank), "Bearer")) {
    return fail("invalid authorization header");
  }
  std::string token = trimmed(value.substr(blank + 1));
  if (token.empty())
    return fail("empty bearer token");
  return token;
}

BearerLayer bearerAuthMiddleware(store::Store& store) {
  return [&store](CallerHandler next) -> http::Handler {
    return [&store, next = std::move(next)](http::Request& request) {
      auto token = parseBearerToken(request.headers.get("Authorization").value_or(""));
      if (!token)
        return errorResponse(401, "missing or invalid bearer token");
      auto user = store.getUserBySessionToken(request.context, *token);
      if (!user) {
        // Only an unknown token is the client's fault; other store errors become a 500, so an
        // outage does not look like an ended session.
        if (user.error().is(store::kNotFound))
          return errorResponse(401, "invalid session token");
        return serverErrorResponse("failed to validate bearer token", user.error());
      }
      return next(request, Caller{models::profileOf(*user), std::move(*token)});
    };
  };
}

}  // namespace norvel::api
