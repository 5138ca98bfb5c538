/*
 * Picks the status from `error` alone; `cause` serves only the 500 path and is dropped for 403 and
 * 404, which tell the caller enough.
 */
#include "server/api/store_errors.hpp"

#include "server/api/http.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

http::Response storeErrorResponse(const Error& error, std::string_view notFound,
                                  std::string_view failed, Error cause) {
  if (error.is(store::kForbidden))
    return errorResponse(403, "forbidden");
  if (error.is(store::kNotFound))
    return errorResponse(404, notFound);
  return serverErrorResponse(failed, std::move(cause));
}

}  // namespace norvel::api
