/*
 * The steps an upload goes through: readUploadForm() gets the multipart form, and
 * saveUploadedFile() checks a part's size, name and declared type, keeps it in the store under a
 * random name and returns its URL and attachment type. removeStoredUploads() undoes such saves by
 * turning the URLs back into store names. The functions share constant tables and no mutable
 * state; failures travel as sentinel errors that the handlers map to statuses.
 */
#include "server/api/upload_common.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "common/file.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "server/api/limits.hpp"
#include "server/http/media_type.hpp"

namespace norvel::api {

namespace {

constexpr std::array<std::string_view, 5> kAllowedImageExtensions = {".jpg", ".jpeg", ".png",
                                                                     ".gif", ".webp"};

constexpr std::array<std::string_view, 15> kAllowedFileExtensions = {
    ".pdf", ".txt",  ".zip", ".csv",  ".json", ".md", ".doc", ".docx",
    ".xls", ".xlsx", ".ppt", ".pptx", ".rtf",  ".gz", ".tar"};

constexpr std::array<std::string_view, 29> kAllowedUploadContentTypes = {
    "application/octet-stream",
    "application/pdf",
    "application/zip",
    "application/x-zip-compressed",
    "application/gzip",
    "application/x-gzip",
    "application/json",
    "text/plain",
    "text/csv",
    "text/markdown",
    "text/rtf",
    "application/rtf",
    "application/msword",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
    "application/vnd.openxmlformats-officedocument.presentationml.template",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
    "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml",
    "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
};

// A random name that collides with an existing file is drawn again, a few times at most.
constexpr int kNameAttempts = 4;

// An exact match, case included, against lower-case tables, so a value must be lower-cased first,
// as validateUploadHeader() does.
template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// The last element of a "/"-separated path: trailing slashes dropped, "." for an empty path and
// "/" for slashes only.
std::string_view lastPathElement(std::string_view path) {
  if (path.empty())
    return ".";
  // "a/b//" goes on as "a/b" and gives "b"; "///" shrinks to "/", as the size check keeps the last
  // character.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  if (path == "/")
    return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// From the last "." of the name to its end, unless a "/" follows that "."; else "".
std::string_view storedExtension(std::string_view fileName) {
  // The slash check keeps path separators out of the stored name: "a.d/file" gives "", while
  // "dir/Photo.PNG" gives ".PNG", case kept.
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos)
    return {};
  return fileName.substr(dot);
}

std::string contentTypeOf(const http::FilePart& part) {
  return std::string(part.headers.get("Content-Type").value_or(""));
}

}  // namespace

std::string uploadDirOrDefault(std::string_view configured) {
  const std::string dir = trimmed(configured);
  return dir.empty() ? "./uploads" : dir;
}

bool isAllowedImageExtension(std::string_view extension) {
  return contains(kAllowedImageExtensions, extension);
}

bool isAllowedFileExtension(std::string_view extension) {
  return contains(kAllowedFileExtensions, extension);
}

bool isAllowedUploadContentType(std::string_view mediaType) {
  return contains(kAllowedUploadContentTypes, mediaType);
}

// The extension and the declared type must both be acceptable and must agree: an image type needs
// an image extension, a listed document type a document extension. "dir/Report.PDF" as
// "application/pdf" passes: the last element is "Report.PDF", its extension becomes ".pdf", and
// both are in the document tables. Every refusal is the same kUnsupportedUploadType.
Result<void> validateUploadHeader(std::string_view fileName, std::string_view contentType) {
  const std::string_view base = trimSpace(lastPathElement(fileName));
  if (base.empty() || base == "." || base == "/")
    return fail(kUnsupportedUploadType);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos)
    return fail(kUnsupportedUploadType);
  const std::string extension = toLowerASCII(trimSpace(base.substr(dot)));
  const bool image = isAllowedImageExtension(extension);
  const bool document = isAllowedFileExtension(extension);
  if (!image && !document)
    return fail(kUnsupportedUploadType);

  const std::string_view declared = trimSpace(contentType);
  // Without a declared type, the extension alone decides.
  if (declared.empty())
    return {};
  auto parsed = http::parseMediaType(declared);
  if (!parsed)
    return fail(kUnsupportedUploadType);
  const std::string type = toLowerASCII(trimSpace(parsed->type));
  if (type.starts_with("image/"))
    return image ? Result<void>() : fail(kUnsupportedUploadType);
  // The generic type says nothing about the content, so it goes with any allowed extension, images
  // included.
  if (type == "application/octet-stream")
    return {};
  if (document && isAllowedUploadContentType(type))
    return {};
  return fail(kUnsupportedUploadType);
}

// Only the declared type counts, not the file name: photo.png sent without a type becomes a file
// attachment. A type that does not parse is judged by its raw text.
models::AttachmentType uploadAttachmentType(std::string_view contentType) {
  std::string type = toLowerASCII(trimSpace(contentType));
  if (auto parsed = http::parseMediaType(type))
    type = toLowerASCII(trimSpace(parsed->type));
  return models::AttachmentType(type.starts_with("image/") ? models::kAttachmentTypeImage
                                                           : models::kAttachmentTypeFile);
}

// Size and header are checked before the store is called, so a refused part is never kept. Only a
// taken name is tried again; any other store error ends the loop at once.
Result<SavedUpload> saveUploadedFile(uploads::UploadStore& store, const Context& ctx,
                                     http::FilePart& part) {
  if (part.size > kMaxUploadBytes)
    return fail(kRequestEntityTooLarge);
  const std::string contentType = contentTypeOf(part);
  if (auto accepted = validateUploadHeader(part.fileName, contentType); !accepted)
    return fail(accepted.error());

  // Only the extension of the client's name survives; the rest is the random ID, so two uploads of
  // notes.txt do not compete for one name.
  const std::string extension(storedExtension(trimSpace(part.fileName)));
  for (int attempt = 1;; ++attempt) {
    auto id = randomUUIDv4();
    if (!id)
      return wrapped(id.error(), "store uploaded file");
    const std::string name = *id + extension;
    auto kept = store.keep(ctx, *part.content, name);
    if (kept)
      return SavedUpload{std::string(kUploadURLPrefix) + name, uploadAttachmentType(contentType)};
    if (!kept.error().is(uploads::kUploadNameTaken))
      return wrapped(kept.error(), "store uploaded file");
    // The loop has no other bound: the fourth taken name ends it.
    if (attempt == kNameAttempts)
      return fail("store uploaded file: no free name");
  }
}

void removeStoredUploads(uploads::UploadStore& store, const Context& ctx,
                         const std::vector<SavedUpload>& uploads) {
  // The reverse of the URL built in saveUploadedFile(): cutting the prefix leaves the store's
  // name, so only URLs made there may be passed in.
  for (const SavedUpload& upload : uploads)
    store.remove(ctx, upload.url.substr(kUploadURLPrefix.size()));
}

http::MultipartLimits uploadFormLimits() {
  http::MultipartLimits limits;
  limits.maxBodyBytes = kMaxMultipartBodyBytes;
  limits.maxFileBytes = kMaxUploadBytes;
  return limits;
}

Result<http::MultipartForm> readUploadForm(http::Request& request, const std::string& uploadDir) {
  // A placeholder; both branches below replace it.
  Result<http::MultipartForm> form = fail(http::kMalformedMultipart);
  // A form already read is moved out and cleared, so it is used once; otherwise the body is parsed
  // here, with its files arriving in uploadDir.
  if (request.form) {
    form = std::move(*request.form);
    request.form.reset();
  } else {
    form = http::readMultipartForm(request.headers.get("Content-Type").value_or(""), request.body,
                                   uploadDir, uploadFormLimits());
  }
  // Translated to the sentinel saveUploadedFile() uses, so callers test one error whether the form
  // or a single file was over its limit. Other errors pass through unchanged.
  if (!form && form.error().is(http::kMultipartTooLarge))
    return fail(kRequestEntityTooLarge);
  return form;
}

}  // namespace norvel::api
