// Which uploaded files the server accepts and how it stores them, for the upload endpoint and
// for attachments sent with a new message. Stored files are kept by the upload store (the upload
// directory, or PostgreSQL) under a random name and are never deleted by the server.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/http/multipart.hpp"
#include "server/http/request.hpp"
#include "server/models/message.hpp"
#include "server/uploads/upload_store.hpp"

namespace norvel::api {

// The file is larger than kMaxUploadBytes (or the form larger than its limits).
inline const Error kRequestEntityTooLarge = Error::sentinel("request entity too large");
// The disk would keep less than UPLOAD_MIN_FREE free with the file on it.
inline const Error kInsufficientStorage = Error::sentinel("insufficient storage");
inline constexpr std::string_view kInsufficientStorageText = "insufficient storage";
// The file name's extension or the declared type is not accepted.
inline const Error kUnsupportedUploadType = Error::sentinel("unsupported file type");

inline constexpr std::string_view kUploadURLPrefix = "/static/uploads/";

// The upload directory setting trimmed, or "./uploads" when that is empty.
std::string uploadDirOrDefault(std::string_view configured);

// Extensions in lower case with their dot: images, documents.
bool isAllowedImageExtension(std::string_view extension);
bool isAllowedFileExtension(std::string_view extension);
// The declared document types accepted (the media type alone, lower case).
bool isAllowedUploadContentType(std::string_view mediaType);

// Accepts a file by its name's extension and its declared "Content-Type" (either may be of any
// letter case; an absent type is accepted). Errors: kUnsupportedUploadType.
Result<void> validateUploadHeader(std::string_view fileName, std::string_view contentType);

// "image" when the part's declared media type begins with "image/", else "file".
models::AttachmentType uploadAttachmentType(std::string_view contentType);

struct SavedUpload {
  std::string url;  // "/static/uploads/" and the stored name
  models::AttachmentType type;
};

// Stores a file part that the multipart reader spilled to the upload directory: checks its
// size and type, then keeps it in `store` under a new random UUID followed by the extension of
// the client's file name as sent. A refused or failed file leaves nothing behind. Errors:
// kRequestEntityTooLarge, kUnsupportedUploadType, or a storage failure ("store uploaded file:
// ...").
Result<SavedUpload> saveUploadedFile(uploads::UploadStore& store, const Context& ctx,
                                     http::FilePart& part);

// Removes stored files again (a request that fails after storing them); best effort.
void removeStoredUploads(uploads::UploadStore& store, const Context& ctx,
                         const std::vector<SavedUpload>& uploads);

// The limits of an upload form: a body of kMaxMultipartBodyBytes, files of kMaxUploadBytes.
http::MultipartLimits uploadFormLimits();

// The request's multipart form: the one the network layer read as the body arrived, else read
// from the buffered body. Spilled file parts go to `uploadDir`. Errors: kRequestEntityTooLarge,
// http::kMalformedMultipart, or a storage failure.
Result<http::MultipartForm> readUploadForm(http::Request& request, const std::string& uploadDir);

}  // namespace norvel::api
