/*
 * Takes one uploaded file from request to stored URL. The form is read first, its files arriving
 * in the upload directory; then one file part is picked, checked and kept by the store, and only
 * after that counted. A failure on the way returns at once: those the client can act on get their
 * own status, the others become a 500 logged with the user ID.
 */
#include "server/api/upload.hpp"

#include "common/log.hpp"
#include "server/api/http.hpp"
#include "server/api/upload_common.hpp"
#include "server/models/responses.hpp"
#include "server/uploads/dir_upload_store.hpp"

namespace norvel::api {

// The default store is built from the member uploadDir_, as the parameter has been moved from by
// then; uploadDir_ must stay declared before store_.
UploadHandler::UploadHandler(std::string uploadDir, std::shared_ptr<Counters> counters,
                             std::shared_ptr<uploads::UploadStore> store)
    : uploadDir_(std::move(uploadDir)),
      counters_(std::move(counters)),
      store_(store ? std::move(store) : std::make_shared<uploads::DirUploadStore>(uploadDir_)) {}

http::Response UploadHandler::handleUpload(http::Request& request, const Caller& caller) const {
  if (request.method != "POST")
    return methodNotAllowedResponse("POST");

  auto form = readUploadForm(request, uploadDir_);
  if (!form) {
    if (form.error().is(kRequestEntityTooLarge))
      return errorResponse(413, "file exceeds 20 MB");
    if (form.error().is(http::kMalformedMultipart))
      return errorResponse(400, "invalid multipart form");
    if (form.error().is(kInsufficientStorage))
      return errorResponse(507, kInsufficientStorageText);
    // The disk, not the client, failed while the form arrived.
    return serverErrorResponse(
        "failed to upload file",
        form.error().wrap(fmt::format("upload failed user={}", caller.user.id)));
  }
  // Points into the form, which must stay alive until the file is saved and its size counted.
  // "attachment" is looked at only when there is no "file".
  http::FilePart* file = form->firstFile("file");
  if (file == nullptr)
    file = form->firstFile("attachment");
  if (file == nullptr)
    return errorResponse(400, "missing file form field");

  auto saved = saveUploadedFile(*store_, request.context, *file);
  if (!saved) {
    if (saved.error().is(kRequestEntityTooLarge))
      return errorResponse(413, "file exceeds 20 MB");
    if (saved.error().is(kUnsupportedUploadType))
      return errorResponse(400, "unsupported file type");
    return serverErrorResponse(
        "failed to upload file",
        saved.error().wrap(fmt::format("upload failed user={}", caller.user.id)));
  }
  if (counters_)
    counters_->uploadBytes.fetch_add(file->size, std::memory_order_relaxed);
  return jsonResponse(201, models::UploadResponse{saved->url});
}

}  // namespace norvel::api
