/*
 * Serves user search and the reading and renaming of the caller's own account. A handler checks
 * the request method first, then trims and validates the input, and goes to the store last, so a
 * bad request is answered with 400 without a query. Reading one's own account needs no query, as
 * it returns the user already held by the caller object. Expected store errors become 404 or 409,
 * and the rest go out as server errors.
 */
#include "server/api/users.hpp"

#include <charconv>

#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/models/validation.hpp"

namespace norvel::api {

// Zero can stand for "not given" because an explicit zero is refused: "" gives 0 and "+25" gives
// 25, while "0", "-3" and "25x" fail.
Result<int64_t> parsePositiveIntQuery(const http::Request& request, std::string_view name) {
  const std::string raw = trimmed(request.queryValue(name));
  if (raw.empty())
    return 0;
  std::string_view digits = raw;
  // std::from_chars takes a minus sign but no plus, so one plus is dropped here; "++5" still
  // fails.
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing must reach the end, or "10abc" would pass as 10. A number too large for int64_t sets
  // the error code, and so does a lone "+".
  if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) {
    return fail("limit must be a positive integer");
  }
  return value;
}

http::Response UsersHandler::handleUsers(http::Request& request, const Caller& caller) const {
  if (request.method != "GET")
    return methodNotAllowedResponse("GET");

  const std::string query = trimmed(request.queryValue("username"));
  // An empty search matches nobody and is no error. It is answered before the limit is parsed, so
  // a malformed limit goes unreported here.
  if (query.empty())
    return jsonTextResponse(200, "[]");
  if (auto valid = models::validateUsernameQuery(query); !valid) {
    return errorResponse(400, valid.error().message());
  }
  auto limit = parsePositiveIntQuery(request, "limit");
  if (!limit)
    return errorResponse(400, limit.error().message());

  auto users = store_.searchUsersByUsername(
      request.context, {query, *limit == 0 ? kDefaultUserSearchLimit : *limit});
  if (!users)
    return serverErrorResponse("failed to search users", users.error());
  // The caller is dropped after the store applied the limit, so a page may hold one fewer.
  std::vector<models::UserProfile> profiles;
  for (const models::User& user : *users) {
    if (user.id != caller.user.id)
      profiles.push_back(models::profileOf(user));
  }
  return jsonResponse(200, profiles);
}

http::Response UsersHandler::handleMe(http::Request& request, const Caller& caller) const {
  if (request.method == "GET")
    return handleGetMe(request, caller);
  if (request.method == "PATCH")
    return handlePatchMe(request, caller);
  return methodNotAllowedResponse("GET, PATCH");
}

http::Response UsersHandler::handleGetMe(http::Request& /*request*/, const Caller& caller) const {
  return jsonResponse(200, caller.user);
}

http::Response UsersHandler::handlePatchMe(http::Request& request, const Caller& caller) const {
  auto body = decodeJSONBody<models::UpdateUsernameRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());

  const std::string username = trimmed(body->username);
  // An empty name clears the username, so there is no holder to look for.
  if (!username.empty()) {
    auto holder = store_.getUserByUsername(request.context, username);
    if (holder) {
      // Sending one's current name again finds the caller as its holder and goes on to the update.
      if (holder->id != caller.user.id)
        return errorResponse(409, "username already exists");
    } else if (!holder.error().is(store::kNotFound)) {
      return serverErrorResponse("failed to update username", holder.error());
    }
  }
  // The store's answer decides, since two requests for one name can both pass the lookup above.
  auto updated = store_.updateUsername(request.context, {caller.user.id, username, now_()});
  if (!updated) {
    if (updated.error().is(store::kNotFound))
      return errorResponse(404, "user not found");
    // Another user goes by that name: one who took it since the check above, or, for a cleared
    // username, one who took the caller's account ID as a username.
    if (updated.error().is(store::kConflict))
      return errorResponse(409, "username already exists");
    return serverErrorResponse("failed to update username", updated.error());
  }
  return jsonResponse(200, models::profileOf(*updated));
}

}  // namespace norvel::api
