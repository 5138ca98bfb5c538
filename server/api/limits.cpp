#include "server/api/limits.hpp"

#include <charconv>

#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/api/message_paths.hpp"
#include "server/api/middleware.hpp"
#include "server/api/upload_common.hpp"

namespace norvel::api {

namespace {

// The body's declared length; 0 for a chunked body, whose length shows as it is written.
uint64_t declaredBodyBytes(const http::Request& request) {
  const std::string_view declared = trimSpace(request.headers.get("Content-Length").value_or(""));
  uint64_t bytes = 0;
  const auto [end, error] =
      std::from_chars(declared.data(), declared.data() + declared.size(), bytes);
  return error == std::errc() && end == declared.data() + declared.size() ? bytes : 0;
}

}  // namespace

bool isMultipartForm(const http::Request& request) {
  const std::string_view type = request.headers.get("Content-Type").value_or("");
  return equalFoldASCII(trimSpace(type.substr(0, type.find(';'))), "multipart/form-data");
}

bool takesMultipartForm(const http::Request& request) {
  const bool formRoute =
      request.path == "/api/upload" || conversationMessagesPath(request.path).has_value();
  return request.method == "POST" && formRoute && isMultipartForm(request);
}

size_t requestBodyLimit(const http::Request& request) {
  // Everywhere else a form is just a body too large for JSON: the multipart limit must not
  // let a login carry 21 MiB.
  return takesMultipartForm(request) ? kMaxMultipartBodyBytes : http::kMaxInMemoryBodyBytes;
}

http::Handler bodyTooLargeHandler(const std::vector<std::string>& allowedOrigins) {
  return corsMiddleware(allowedOrigins)([](http::Request& request) {
    if (!takesMultipartForm(request))
      return errorResponse(413, "request body too large");
    return errorResponse(413, conversationMessagesPath(request.path) ? "attachment exceeds 20 MB"
                                                                     : "file exceeds 20 MB");
  });
}

std::function<std::optional<http::FormStreaming>(const http::Request&)> formStreaming(
    std::string uploadDir, std::shared_ptr<const DiskGuard> disk) {
  return [uploadDir = std::move(uploadDir), disk = std::move(disk)](
             const http::Request& request) -> std::optional<http::FormStreaming> {
    if (!takesMultipartForm(request))
      return std::nullopt;
    http::FormStreaming streaming{uploadDir, uploadFormLimits()};
    if (disk) {
      streaming.checkRoom = [disk](uint64_t bytes) -> Result<void> {
        if (!disk->hasRoomFor(bytes))
          return fail(kInsufficientStorage);
        return {};
      };
    }
    return streaming;
  };
}

std::function<std::optional<http::Response>(http::Request&)> formAdmission(
    store::Store& store, const std::vector<std::string>& allowedOrigins,
    std::shared_ptr<SpendingLimits> limits, std::shared_ptr<const DiskGuard> disk) {
  // Status 0 is no answer: the check passed through to here.
  constexpr int kAdmitted = 0;
  http::Handler check = corsMiddleware(allowedOrigins)(
      bearerAuthMiddleware(store)([limits, disk](http::Request& request, const Caller& caller) {
        if (limits) {
          if (auto refused = limits->admitUpload(request, caller.user.id))
            return std::move(*refused);
        }
        if (disk && !disk->hasRoomFor(declaredBodyBytes(request)))
          return errorResponse(507, kInsufficientStorageText);
        return http::Response{.status = kAdmitted};
      }));
  return [check = std::move(check)](http::Request& request) -> std::optional<http::Response> {
    http::Response answer = check(request);
    if (answer.status == kAdmitted)
      return std::nullopt;
    return answer;
  };
}

}  // namespace norvel::api
