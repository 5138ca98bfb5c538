// POST /api/upload: stores one file sent as a multipart form and answers the URL it is served at.
#pragma once

#include <memory>
#include <string>

#include "server/api/caller.hpp"
#include "server/api/counters.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/uploads/upload_store.hpp"

namespace norvel::api {

// Holds the upload directory (where the form's files arrive), the store that keeps them and the
// counters; safe for concurrent requests. Without a store, files are kept in the directory.
class UploadHandler {
 public:
  // `counters` null: nothing counted.
  explicit UploadHandler(std::string uploadDir, std::shared_ptr<Counters> counters = nullptr,
                         std::shared_ptr<uploads::UploadStore> store = nullptr);

  // 201 {"url": ...}; 405, 401, 413 "file exceeds 20 MB", 400 "invalid multipart form",
  // "missing file form field" or "unsupported file type", 500 "failed to upload file".
  http::Response handleUpload(http::Request& request, const Caller& caller) const;

 private:
  std::string uploadDir_;
  std::shared_ptr<Counters> counters_;
  std::shared_ptr<uploads::UploadStore> store_;
};

}  // namespace norvel::api
