/*
 * Keeps, deletes and serves uploads as directory entries, leaving the work to the spilled file,
 * unlink and the static file code.
 */
#include "server/uploads/dir_upload_store.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/file.hpp"
#include "server/http/static_files.hpp"

namespace norvel::uploads {

Result<void> DirUploadStore::keep(const Context&, http::SpilledFile& content,
                                  std::string_view name) {
  auto kept = content.keepAs(name);
  if (kept)
    return {};
  // An entry already under that name surfaces as EEXIST and becomes the name-taken error; other
  // failures pass through unchanged.
  const SystemError* cause = kept.error().as<SystemError>();
  if (cause != nullptr && cause->code == EEXIST)
    return fail(kUploadNameTaken);
  return fail(kept.error());
}

void DirUploadStore::remove(const Context&, std::string_view name) {
  ::unlink((dir_ + "/" + std::string(name)).c_str());
}

http::Response DirUploadStore::serve(const http::Request& request, std::string_view name) {
  return http::serveUploadedFile(request, dir_, name);
}

}  // namespace norvel::uploads
