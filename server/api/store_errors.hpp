// The answer to a failed store call, one mapping for every handler: the store's sentinels say
// what the caller may know (forbidden, not found); anything else is the server's fault.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "server/http/response.hpp"

namespace norvel::api {

// 403 "forbidden" for store::kForbidden, 404 {"error": notFound} for store::kNotFound, and any
// other error 500 {"error": failed} with `cause` (the error with what the handler was doing)
// logged.
http::Response storeErrorResponse(const Error& error, std::string_view notFound,
                                  std::string_view failed, Error cause);

// The same with the error itself as the logged cause.
inline http::Response storeErrorResponse(const Error& error, std::string_view notFound,
                                         std::string_view failed) {
  return storeErrorResponse(error, notFound, failed, error);
}

}  // namespace norvel::api
