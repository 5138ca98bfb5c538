// The answer for a file users uploaded, as a static file server gives it: the bytes with their
// media type and modification time, conditional requests (304, 412) and byte ranges (206, 416).
// Only regular files directly inside the upload directory are served: a name with "/", "." or
// "..", a symbolic link, a directory or anything else answers 404. Every answer says
// "X-Content-Type-Options: nosniff"; a file of a type a browser would run (HTML, SVG, XML,
// JavaScript, by name or by content) is also sandboxed and offered as an attachment. A set of
// ranges that overlap or add up to more than the file is answered with the whole file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace norvel::http {

// What an answer needs to know of a stored file, wherever its bytes are kept.
struct ServedFile {
  uint64_t size = 0;
  std::chrono::sys_seconds modified;  // sent as Last-Modified
  std::string contentType;            // see uploadContentType
  // A strong tag, quotes included, for stores whose files never change; files on disk carry none.
  std::optional<std::string> entityTag;
};

// A piece of an answer's body: `text`, then `length` bytes of the file from `offset`.
struct BodyPiece {
  std::string text;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// An answer whose status and header fields are final and whose body is still to be read: the
// pieces in order (none for HEAD and for answers without file bytes).
struct FileAnswer {
  Response response;
  std::vector<BodyPiece> body;
};

// The answer to a GET or HEAD of a stored file: 200, 206 (one range, or several as
// multipart/byteranges), 304, 412 or 416, with the type, date, tag and safety header fields.
// Errors: no randomness for a multipart boundary.
Result<FileAnswer> planFileAnswer(const Request& request, const ServedFile& file);

// The type a file is served with: by its name's extension, else sniffed from its first bytes.
std::string uploadContentType(std::string_view name, std::string_view head);

// The plain answers every store gives alike: 405 (allowing GET and HEAD), and 500 (logged with
// the name).
Response uploadMethodNotAllowed();
Response uploadServerError(std::string_view name, const Error& error);

// `name` is the request path after "/static/uploads/", percent-decoded; empty for the bare
// prefix. GET and HEAD are served; other methods answer 405.
Response serveUploadedFile(const Request& request, const std::filesystem::path& uploadDir,
                           std::string_view name);

}  // namespace norvel::http
