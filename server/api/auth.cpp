#include "server/api/auth.hpp"

#include "common/random.hpp"
#include "server/api/context.hpp"
#include "server/api/credentials.hpp"
#include "server/api/http.hpp"
#include "server/models/requests.hpp"
#include "server/models/responses.hpp"
#include "server/models/validation.hpp"

namespace norvel::api {

Result<std::string> authHandler::issueSession(const http::Request& request,
                                              const std::string& userID, Time now) const {
  auto token = tokenFn_();
  if (!token)
    return std::unexpected(token.error());
  auto session = store_.CreateSession(request.context, {*token, userID, now});
  if (!session)
    return std::unexpected(session.error());
  return *token;
}

http::Response authHandler::handleRegister(http::Request& request) const {
  if (request.method != "POST")
    return writeMethodNotAllowed("POST");
  auto body = decodeJSONBody<models::RegisterRequest>(request);
  if (!body)
    return writeError(400, "invalid JSON body");
  if (auto valid = models::Validate(*body); !valid)
    return writeError(400, valid.error().message());

  constexpr std::string_view kFailed = "failed to register user";
  const std::string accountID = models::AccountIDValue(*body);
  if (auto existing = store_.GetUserByAccountID(request.context, accountID); existing) {
    return writeError(409, "account_id already exists");
  } else if (!existing.error().is(store::ErrNotFound)) {
    return writeError(500, kFailed);
  }
  const std::string username = models::UsernameValue(*body);
  if (auto existing = store_.GetUserByUsername(request.context, username); existing) {
    return writeError(409, "username already exists");
  } else if (!existing.error().is(store::ErrNotFound)) {
    return writeError(500, kFailed);
  }

  auto hash = bcryptFn_(models::PasswordValue(*body));
  if (!hash)
    return writeError(500, kFailed);
  const Time now = nowFn_();
  auto id = newUUIDv4();
  if (!id)
    return writeError(500, kFailed);
  auto user = store_.CreateUser(request.context, {*id, accountID, username, *hash, now});
  if (!user)
    return writeError(500, kFailed);
  auto token = issueSession(request, user->ID, now);
  if (!token)
    return writeError(500, kFailed);
  return writeJSON(201, models::AuthResponse{*token, models::Profile(*user)});
}

http::Response authHandler::handleLogin(http::Request& request) const {
  if (request.method != "POST")
    return writeMethodNotAllowed("POST");
  auto body = decodeJSONBody<models::LoginRequest>(request);
  if (!body)
    return writeError(400, "invalid JSON body");
  if (auto valid = models::Validate(*body); !valid)
    return writeError(400, valid.error().message());

  auto user = store_.GetUserByAccountID(request.context, models::AccountIDValue(*body));
  if (!user) {
    if (user.error().is(store::ErrNotFound))
      return writeError(401, "invalid credentials");
    return writeError(500, "failed to login");
  }
  if (!checkPassword(user->PasswordHash, models::PasswordValue(*body))) {
    return writeError(401, "invalid credentials");
  }
  auto token = issueSession(request, user->ID, nowFn_());
  if (!token)
    return writeError(500, "failed to login");
  return writeJSON(200, models::AuthResponse{*token, models::Profile(*user)});
}

http::Response authHandler::handleLogout(http::Request& request) const {
  if (request.method != "DELETE")
    return writeMethodNotAllowed("DELETE");
  const auto token = tokenFromContext(request.context);
  if (!token)
    return writeError(401, "missing or invalid bearer token");
  // A session that vanished since the wrapper saw it (a concurrent logout) is already gone.
  if (auto deleted = store_.DeleteSessionByToken(request.context, *token);
      !deleted && !deleted.error().is(store::ErrNotFound)) {
    return writeError(500, "failed to logout");
  }
  return writeStatus(204);
}

}  // namespace norvel::api
