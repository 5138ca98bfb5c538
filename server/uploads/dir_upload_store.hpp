// Uploaded files kept as files directly inside the upload directory.
#pragma once

#include <string>

#include "server/uploads/upload_store.hpp"

namespace norvel::uploads {

// Holds only the directory's path; thread-safe.
class DirUploadStore final : public UploadStore {
 public:
  explicit DirUploadStore(std::string dir) : dir_(std::move(dir)) {}

  // Links the temporary file into the directory under `name` (the content must have been
  // spilled into this same directory).
  Result<void> keep(const Context& ctx, http::SpilledFile& content, std::string_view name) override;
  void remove(const Context& ctx, std::string_view name) override;
  http::Response serve(const http::Request& request, std::string_view name) override;

 private:
  std::string dir_;
};

}  // namespace norvel::uploads
