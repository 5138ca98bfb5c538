// User search and the caller's own profile.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"
#include "server/api/caller.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

inline constexpr int64_t kDefaultUserSearchLimit = 20;

// The first value of the query parameter, trimmed: 0 when empty, else a base-10 integer above
// zero or the error "limit must be a positive integer".
Result<int64_t> parsePositiveIntQuery(const http::Request& request, std::string_view name);

// Const and safe for concurrent requests; the store outlives the handler.
class UsersHandler {
 public:
  using NowFn = std::function<Time()>;

  UsersHandler(store::Store& store, NowFn now) : store_(store), now_(std::move(now)) {}

  http::Response handleUsers(http::Request& request, const Caller& caller) const;
  http::Response handleMe(http::Request& request, const Caller& caller) const;
  http::Response handleGetMe(http::Request& request, const Caller& caller) const;
  http::Response handlePatchMe(http::Request& request, const Caller& caller) const;

 private:
  store::Store& store_;
  NowFn now_;
};

}  // namespace norvel::api
