// Where uploaded files are kept and how they are served back at /static/uploads/<name>: the
// upload directory (one instance, or a file system every instance mounts), or PostgreSQL, which
// every instance of a deployment already shares. Either way a file arrives first as the
// multipart reader's unnamed temporary file in the upload directory and is kept whole or not at
// all; a kept file never changes.
#pragma once

#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/spilled_file.hpp"

namespace norvel::uploads {

// Another file already has the name (the caller draws a new one).
inline const Error kUploadNameTaken = Error::sentinel("upload name taken");

// Implementations are safe for concurrent use.
class UploadStore {
 public:
  virtual ~UploadStore() = default;

  // Keeps `content` under `name`, a plain file name. When this fails nothing of the file is
  // visible. Errors: kUploadNameTaken, the context's, or the store's own failure.
  virtual Result<void> keep(const Context& ctx, http::SpilledFile& content,
                            std::string_view name) = 0;

  // Removes a kept file again (a request failed after keeping it); best effort.
  virtual void remove(const Context& ctx, std::string_view name) = 0;

  // Answers GET and HEAD of the file (`name` is the percent-decoded path after the prefix): the
  // bytes, ranges and conditional requests, 404 for a name that is not a kept file, 405 for
  // other methods. Runs on the request's fiber.
  virtual http::Response serve(const http::Request& request, std::string_view name) = 0;
};

}  // namespace norvel::uploads
