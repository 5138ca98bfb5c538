// How much of a request body the server reads: kMaxInMemoryBodyBytes of JSON, or the upload limit
// for a multipart form (the largest file plus room for the form around it) on the two routes that
// take forms, the upload route and message creation.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/api/disk_guard.hpp"
#include "server/api/spending_limits.hpp"
#include "server/http/body_limit.hpp"
#include "server/http/handler.hpp"
#include "server/http/server.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

inline constexpr size_t kMaxUploadBytes = 20971520;
inline constexpr size_t kMaxMultipartBodyBytes = 22020096;

// Whether the request declares a multipart form body.
bool isMultipartForm(const http::Request& request);

// A multipart form sent to a route that takes one: POST to the upload route or to a
// conversation's messages.
bool takesMultipartForm(const http::Request& request);

size_t requestBodyLimit(const http::Request& request);

// The answer to a body over its limit (413), with the CORS fields every answer carries.
http::Handler bodyTooLargeHandler(const std::vector<std::string>& allowedOrigins);

// The requests whose multipart body is read as it arrives, file parts spilled into
// `uploadDir`: POST to the upload route and to message creation.
// With `disk`, a form is refused (kInsufficientStorage) once the disk would keep too little.
std::function<std::optional<http::FormStreaming>(const http::Request&)> formStreaming(
    std::string uploadDir, std::shared_ptr<const DiskGuard> disk = nullptr);

// Whether a streamed form may be read: only for a request whose bearer token names a session,
// so an anonymous client never puts a byte on the disk. Otherwise the bearer check's own answer
// (401, or 500 when the store fails), with the CORS fields.
//
// With `limits`, the caller's write rate and upload bytes are spent here too (429 otherwise); with
// `disk`, a body the disk has no room for is refused 507.
std::function<std::optional<http::Response>(http::Request&)> formAdmission(
    store::Store& store, const std::vector<std::string>& allowedOrigins,
    std::shared_ptr<SpendingLimits> limits = nullptr,
    std::shared_ptr<const DiskGuard> disk = nullptr);

}  // namespace norvel::api
