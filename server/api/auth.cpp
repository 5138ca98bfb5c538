/*
 * Answers registration, login and logout over HTTP. A registration passes the method, the
 * registration mode, the rate limits and, where needed, the invite before its names are checked
 * and its password hashed; then the account is stored. A login may first be delayed by the
 * throttle of its account, which is told the outcome afterwards. Both finish in issueSession,
 * whose token goes back with the user's profile. Checks made before a write are repeated or
 * settled by the store's own answer, since another request can come between them.
 */
#include "server/api/auth.hpp"

#include "common/random.hpp"
#include "server/api/account_names.hpp"
#include "server/api/credentials.hpp"
#include "server/api/http.hpp"
#include "server/models/invite.hpp"
#include "server/models/requests.hpp"
#include "server/models/responses.hpp"
#include "server/models/validation.hpp"

namespace norvel::api {

// Hands the store the password hash as the caller read it, along with the new token. A kNotFound
// answer means that the account no longer stands as it was read, and refuseSession turns it into a
// 401. Pass the user that was read or created for this request, not a fresh copy, or a password
// changed meanwhile would go unnoticed.
Result<std::string> AuthHandler::issueSession(const http::Request& request,
                                              const models::User& user, Time now) const {
  auto token = tokenFn_();
  if (!token)
    return fail(token.error());
  auto session = store_.createSession(request.context, {*token, user.id, now, user.passwordHash});
  if (!session)
    return fail(session.error());
  return *token;
}

http::Response AuthHandler::refuseSession(std::string_view failedText, const Error& error) {
  // The operator changed the password or locked the account after it was read: the password
  // given no longer opens it.
  if (error.is(store::kNotFound))
    return errorResponse(401, "invalid credentials");
  return serverErrorResponse(failedText, error);
}

namespace {

constexpr std::string_view kFailed = "failed to register user";
constexpr std::string_view kInviteRequired = "a valid invite code is required";

}  // namespace

// An empty result means go on. registerAccount calls this before the hash and again after a
// conflict, so both cases give the same reply.
std::optional<http::Response> AuthHandler::refuseTakenNames(const http::Request& request,
                                                            const std::string& accountID,
                                                            const std::string& username) const {
  auto free = checkNamesFree(store_, request.context, accountID, username);
  if (free)
    return std::nullopt;
  // The sentinel's text is sent to the client as it stands, so rewording it changes the HTTP
  // reply.
  if (free.error().is(kAccountIDTaken) || free.error().is(kUsernameTaken))
    return errorResponse(409, free.error().message());
  return serverErrorResponse(kFailed, free.error());
}

Result<std::string> AuthHandler::hash(const Context& ctx, std::string_view password) const {
  if (!hashing_)
    return bcryptFn_(password);
  // Holds an error until the job replaces it, so a job that never ran cannot pass for an empty
  // hash. Whether the job ran and whether bcrypt succeeded are separate answers: the first is in
  // ran, the second in hashed.
  Result<std::string> hashed = fail("bcrypt: not run");
  if (auto ran = hashing_->run(ctx, [&] { hashed = bcryptFn_(password); }); !ran)
    return wrapped(ran.error(), "hash password");
  return hashed;
}

Result<bool> AuthHandler::matches(const Context& ctx, std::string_view hash,
                                  std::string_view password) const {
  if (!hashing_)
    return checkPassword(hash, password);
  bool matched = false;
  // A check that could not run is returned as an error, not as a mismatch: login then reports a
  // server error instead of invalid credentials.
  if (auto ran = hashing_->run(ctx, [&] { matched = checkPassword(hash, password); }); !ran)
    return wrapped(ran.error(), "check password");
  return matched;
}

http::Response AuthHandler::handleRegister(http::Request& request) const {
  if (request.method != "POST")
    return methodNotAllowedResponse("POST");
  // Before the body is read as JSON: a closed server spends nothing on a registration.
  if (registration_ == Registration::kClosed)
    return errorResponse(403, "registration is closed");
  // Comes before the body is decoded, so a caller over the limit costs no parsing. Without limits_
  // there is no such check.
  if (limits_) {
    if (auto refused = limits_->admitCredentials(request))
      return std::move(*refused);
  }
  if (registration_ == Registration::kOpen) {
    auto body = decodeJSONBody<models::RegisterRequest>(request);
    if (!body)
      return errorResponse(400, "invalid JSON body");
    return registerAccount(request, *body, nullptr);
  }
  auto body = decodeJSONBody<models::InvitedRegisterRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  // The code comes first: without one, nobody learns which names are taken, nor costs a hash.
  const std::string digest = models::inviteDigest(body->inviteCode);
  if (auto refused = refuseInvite(request, digest))
    return std::move(*refused);
  // The digest is a local variable, which outlives this call. The pointer being set is what makes
  // registerAccount spend an invite.
  return registerAccount(request, *body, &digest);
}

std::optional<http::Response> AuthHandler::refuseInvite(const http::Request& request,
                                                        const std::string& digest) const {
  auto invite = store_.getInvite(request.context, digest);
  if (!invite && !invite.error().is(store::kNotFound))
    return serverErrorResponse(kFailed, invite.error());
  // An unknown code and one that is no longer usable get the same reply. This look spends nothing:
  // the use is taken when the account is created, which can still refuse it.
  if (!invite || !models::inviteUsable(*invite, nowFn_()))
    return errorResponse(403, kInviteRequired);
  return std::nullopt;
}

// Runs the checks from cheap to costly: the rules on the text, then the store lookups, then the
// hash. inviteDigest is null when registration is open.
http::Response AuthHandler::registerAccount(http::Request& request,
                                            const models::RegisterRequest& body,
                                            const std::string* inviteDigest) const {
  if (auto valid = models::validate(body); !valid)
    return errorResponse(400, valid.error().message());

  const std::string accountID = models::accountIDValue(body);
  const std::string username = models::usernameValue(body);
  if (auto refused = refuseTakenNames(request, accountID, username))
    return std::move(*refused);

  auto hashed = hash(request.context, models::passwordValue(body));
  if (!hashed)
    return serverErrorResponse(kFailed, hashed.error());
  // One reading of the clock, taken after the hash, serves the account, the invite and the first
  // session, so their times agree.
  const Time now = nowFn_();
  auto id = randomUUIDv4();
  if (!id)
    return serverErrorResponse(kFailed, id.error());
  const models::CreateUserParams params{*id, accountID, username, *hashed, now};
  // With an invite, one store call gets both the new account and the digest, so there is no
  // separate step here that could spend a use without creating the account.
  auto user = inviteDigest
                  ? store_.createUserWithInvite(request.context, params, *inviteDigest, now)
                  : store_.createUser(request.context, params);
  if (!user) {
    // Another registration spent the invite's last use since the check above.
    if (user.error().is(store::kInviteRefused))
      return errorResponse(403, kInviteRequired);
    // A registration or rename that won a race since the checks above: answered as if this
    // request had come second.
    if (user.error().is(store::kConflict)) {
      if (auto refused = refuseTakenNames(request, accountID, username))
        return std::move(*refused);
      // Both names were free at the second look, so whoever held one has let it go, but this
      // insert had already failed: the reply is still a conflict.
      return errorResponse(409, "username already exists");
    }
    return serverErrorResponse(kFailed, user.error());
  }
  // The account is stored by now, and a failure from here on does not remove it.
  auto token = issueSession(request, *user, now);
  if (!token)
    return refuseSession(kFailed, token.error());
  return jsonResponse(201, models::AuthResponse{*token, models::profileOf(*user)});
}

http::Response AuthHandler::handleLogin(http::Request& request) const {
  if (request.method != "POST")
    return methodNotAllowedResponse("POST");
  if (limits_) {
    if (auto refused = limits_->admitCredentials(request))
      return std::move(*refused);
  }
  auto body = decodeJSONBody<models::LoginRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());
  // Slowing needs both the throttle, which works out the delay, and the delays object, which waits
  // it out; with either absent the login runs at once.
  if (!slowing_.throttle || !slowing_.delays)
    return login(request, *body);

  // Unknown accounts are slowed alike, so the delay tells nothing about which accounts exist.
  const std::string accountID = models::accountIDValue(*body);
  LoginThrottle& throttle = *slowing_.throttle;
  const auto delay = throttle.begin(accountID, LoginThrottle::Clock::now());
  // Counts logins that really have to wait, not those given a zero delay. Relaxed order is enough,
  // as no other data depends on the counter.
  if (delay > std::chrono::nanoseconds::zero() && slowing_.counters)
    slowing_.counters->loginsSlowed.fetch_add(1, std::memory_order_relaxed);
  slowing_.delays->wait(request.context, delay);
  http::Response response = login(request, *body);
  // Pairs with begin above, under the same account ID; a return added between the two would skip
  // it.
  throttle.finish(accountID);
  // Only 200 and 401 say anything about the password. Other replies, such as a failed database
  // call, are recorded as neither, so an outage does not slow the account's later logins.
  if (response.status == 200)
    throttle.recordSuccess(accountID);
  else if (response.status == 401)
    throttle.recordFailure(accountID, LoginThrottle::Clock::now());
  return response;
}

// An unknown account and a wrong password give the same 401, and handleLogin records both as
// failures.
http::Response AuthHandler::login(http::Request& request, const models::LoginRequest& body) const {
  auto user = store_.getUserByAccountID(request.context, models::accountIDValue(body));
  if (!user) {
    if (user.error().is(store::kNotFound))
      return errorResponse(401, "invalid credentials");
    return serverErrorResponse("failed to login", user.error());
  }
  auto matched = matches(request.context, user->passwordHash, models::passwordValue(body));
  if (!matched)
    return serverErrorResponse("failed to login", matched.error());
  if (!*matched)
    return errorResponse(401, "invalid credentials");
  auto token = issueSession(request, *user, nowFn_());
  if (!token)
    return refuseSession("failed to login", token.error());
  return jsonResponse(200, models::AuthResponse{*token, models::profileOf(*user)});
}

http::Response AuthHandler::handleLogout(http::Request& request, const Caller& caller) const {
  if (request.method != "DELETE")
    return methodNotAllowedResponse("DELETE");
  // A session that vanished since the bearer layer saw it (a concurrent logout) is already gone.
  if (auto deleted = store_.deleteSessionByToken(request.context, caller.token);
      !deleted && !deleted.error().is(store::kNotFound)) {
    // The client is not told that it is logged out while the session may still be in the store.
    return serverErrorResponse("failed to logout", deleted.error());
  }
  return statusResponse(204);
}

}  // namespace norvel::api
