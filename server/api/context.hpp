// What the bearer wrapper learns about a request, carried in its context for the handlers.
#pragma once

#include <optional>
#include <string>

#include "common/context.hpp"
#include "server/models/user.hpp"

namespace norvel::api {

// The context with the authenticated user ("auth_user") and its token ("auth_token").
Context contextWithAuth(const Context& parent, const std::string& token, const models::User& user);

// The authenticated user, if the request passed the bearer wrapper.
std::optional<models::User> userFromContext(const Context& context);

// The bearer token, if present and not empty.
std::optional<std::string> tokenFromContext(const Context& context);

}  // namespace norvel::api
