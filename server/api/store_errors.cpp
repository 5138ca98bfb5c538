#include "server/api/store_errors.hpp"

#include "server/api/http.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

http::Response storeErrorResponse(const Error& error, std::string_view notFound,
                                  std::string_view failed, Error cause) {
  if (error.is(store::kForbidden))
    return writeError(403, "forbidden");
  if (error.is(store::kNotFound))
    return writeError(404, notFound);
  return writeServerError(failed, std::move(cause));
}

}  // namespace norvel::api
