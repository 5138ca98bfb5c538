#include "server/api/limits.hpp"

#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/api/middleware.hpp"

namespace norvel::api {

bool isMultipartForm(const http::Request& request) {
  const std::string_view type = request.headers.get("Content-Type").value_or("");
  return equalFoldASCII(trimSpace(type.substr(0, type.find(';'))), "multipart/form-data");
}

size_t requestBodyLimit(const http::Request& request) {
  return isMultipartForm(request) ? maxMultipartBodyBytes : maxJSONBodyBytes;
}

http::Handler bodyTooLargeHandler(const std::vector<std::string>& allowedOrigins) {
  return CORSMiddleware(allowedOrigins)([](http::Request& request) {
    return writeError(413,
                      isMultipartForm(request) ? "file exceeds 20 MB" : "request body too large");
  });
}

}  // namespace norvel::api
