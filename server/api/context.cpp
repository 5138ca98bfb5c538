#include "server/api/context.hpp"

namespace norvel::api {

namespace {
// Private keys: nothing outside this file can read or forge the entries.
const ContextKey<models::User> kAuthUser{"auth_user"};
const ContextKey<std::string> kAuthToken{"auth_token"};
}  // namespace

Context contextWithAuth(const Context& parent, const std::string& token, const models::User& user) {
  return parent.withValue(kAuthToken, token).withValue(kAuthUser, user);
}

std::optional<models::User> userFromContext(const Context& context) {
  const models::User* user = context.value(kAuthUser);
  return user ? std::optional(*user) : std::nullopt;
}

std::optional<std::string> tokenFromContext(const Context& context) {
  const std::string* token = context.value(kAuthToken);
  if (!token || token->empty())
    return std::nullopt;
  return *token;
}

}  // namespace norvel::api
