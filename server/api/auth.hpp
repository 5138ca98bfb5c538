// Accounts and bearer sessions: register, log in, log out. Password hashing (tens of
// milliseconds of CPU) runs on the CPU pool, never on the I/O thread of the request. Logins for
// an account that keeps failing are answered late (server/api/login_throttle.hpp); the waiting
// request's fiber is suspended on a delay queue meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/delay_queue.hpp"
#include "common/error.hpp"
#include "common/time.hpp"
#include "common/work_pool.hpp"
#include "server/api/caller.hpp"
#include "server/api/counters.hpp"
#include "server/api/login_throttle.hpp"
#include "server/api/registration.hpp"
#include "server/api/spending_limits.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/models/requests.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

class AuthHandler {
 public:
  using NowFn = std::function<Time()>;
  using TokenFn = std::function<Result<std::string>()>;
  using BcryptFn = std::function<Result<std::string>(std::string_view password)>;

  // Slowing of repeated failed logins; throttle or delays null: none.
  struct Slowing {
    std::shared_ptr<LoginThrottle> throttle;
    std::shared_ptr<DelayQueue> delays;
    std::shared_ptr<Counters> counters;  // counts the logins slowed; null: not counted
  };

  struct Parts {
    NowFn now;
    TokenFn newToken;                   // a new session token
    BcryptFn bcrypt;                    // the hash of a password
    std::shared_ptr<WorkPool> hashing;  // runs bcrypt; null: the request's own thread does
    Slowing slowing;
    Registration registration = Registration::kOpen;
    std::shared_ptr<SpendingLimits> limits;  // null: no limits
  };

  AuthHandler(store::Store& store, Parts parts)
      : store_(store),
        nowFn_(std::move(parts.now)),
        tokenFn_(std::move(parts.newToken)),
        bcryptFn_(std::move(parts.bcrypt)),
        hashing_(std::move(parts.hashing)),
        slowing_(std::move(parts.slowing)),
        registration_(parts.registration),
        limits_(std::move(parts.limits)) {}

  http::Response handleRegister(http::Request& request) const;
  http::Response handleLogin(http::Request& request) const;
  http::Response handleLogout(http::Request& request, const Caller& caller) const;

 private:
  // Registration once the body is read: validation, free names, the hash, the account (spending
  // one use of the invite with that digest, when given) and its first session.
  http::Response registerAccount(http::Request& request, const models::RegisterRequest& body,
                                 const std::string* inviteDigest) const;
  // 403 unless the code names an invite usable now; 500 when looking fails; nullopt when usable.
  std::optional<http::Response> refuseInvite(const http::Request& request,
                                             const std::string& digest) const;
  // 409 when the account ID, or else the initial username, is taken (as an effective username);
  // 500 when looking fails; nullopt when both are free.
  std::optional<http::Response> refuseTakenNames(const http::Request& request,
                                                 const std::string& accountID,
                                                 const std::string& username) const;
  // Stores a new session for the user and returns its token; kNotFound when the user's password
  // hash is no longer the one read with the user (a new password or a lock came in between).
  Result<std::string> issueSession(const http::Request& request, const models::User& user,
                                   Time now) const;
  // The answer to a session that could not be issued.
  static http::Response refuseSession(std::string_view failedText, const Error& error);
  // The bcrypt hash of the password, computed on the hashing pool.
  Result<std::string> hash(const Context& ctx, std::string_view password) const;
  // Whether the password matches the stored hash, checked on the hashing pool.
  Result<bool> matches(const Context& ctx, std::string_view hash, std::string_view password) const;
  // The login answer before any slowing.
  http::Response login(http::Request& request, const models::LoginRequest& body) const;

  store::Store& store_;
  NowFn nowFn_;
  TokenFn tokenFn_;
  BcryptFn bcryptFn_;
  std::shared_ptr<WorkPool> hashing_;
  Slowing slowing_;
  Registration registration_;
  std::shared_ptr<SpendingLimits> limits_;  // null: none
};

}  // namespace norvel::api
