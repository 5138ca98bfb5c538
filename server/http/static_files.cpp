#include "server/http/static_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/mime.hpp"
#include "common/quote.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "server/http/active_content.hpp"
#include "server/http/http_date.hpp"
#include "server/http/serve_mux.hpp"

namespace norvel::http {

namespace {

using std::chrono::sys_seconds;

// ---- Plain-text answers ------------------------------------------------------------------------

Response plainText(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.body = text;
  return response;
}

Response serverError(std::string_view name, const Error& error) {
  logf("serve uploaded file failed name={}: {}", quoteText(name), error.message());
  return plainText(500, "500 internal server error\n");
}

Response methodNotAllowed() {
  Response response = plainText(405, "405 method not allowed\n");
  response.headers.set("Allow", "GET, HEAD");
  return response;
}

// ---- The file ----------------------------------------------------------------------------------

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The name does not lead to a file we serve.
const Error kNotServed = Error::sentinel("no such file");

struct UploadedFile {
  FileDescriptor fd;
  uint64_t size = 0;
  sys_seconds modified;
};

Failure systemError(std::string_view step, int error) {
  return fail(fmt::format("{}: {}", step, errnoText(error)));
}

bool meansNoSuchFile(int error) {
  // ELOOP: the name is a symbolic link (O_NOFOLLOW). ENXIO: a socket or a device without reader.
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG ||
         error == ENXIO || error == EISDIR || error == ENODEV;
}

// A single path element naming an entry of the directory itself.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Opens the regular file `name` directly inside `dir`, refusing symbolic links and every other
// kind of entry. Non-blocking, so that a FIFO planted in the directory cannot hang the worker.
Result<UploadedFile> openUploadedFile(const std::filesystem::path& dir, std::string_view name) {
  if (!isPlainName(name))
    return fail(kNotServed);
  const FileDescriptor dirFD(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFD.get() < 0) {
    if (meansNoSuchFile(errno))
      return fail(kNotServed);
    return systemError("open upload dir", errno);
  }
  const std::string fileName(name);
  FileDescriptor fd(::openat(dirFD.get(), fileName.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (meansNoSuchFile(errno))
      return fail(kNotServed);
    return systemError("open uploaded file", errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return systemError("stat uploaded file", errno);
  if (!S_ISREG(info.st_mode))
    return fail(kNotServed);
  return UploadedFile{std::move(fd), static_cast<uint64_t>(info.st_size),
                      sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec))};
}

// Appends `length` bytes of the file from `offset`.
Result<void> appendFileBytes(std::string& out, const FileDescriptor& fd, uint64_t offset,
                             uint64_t length) {
  const size_t start = out.size();
  out.resize(start + length);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd.get(), out.data() + start + done, length - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return systemError("read uploaded file", errno);
    if (got == 0)
      return fail("read uploaded file: file shrank while being read");
    done += static_cast<size_t>(got);
  }
  return {};
}

Result<std::string> contentTypeOf(std::string_view name, const UploadedFile& file) {
  if (auto known = mime::typeByExtension(mime::extensionOf(name)))
    return std::string(*known);
  std::string head;
  if (auto read =
          appendFileBytes(head, file.fd, 0, std::min<uint64_t>(file.size, mime::kSniffLength));
      !read) {
    return fail(read.error());
  }
  return uploadContentType(name, head);
}

// ---- Conditional requests ----------------------------------------------------------------------

// Every value of a list header, joined as one list.
std::string listHeader(const Request& request, std::string_view name) {
  std::vector<std::string> values;
  for (std::string_view value : request.headers.values(name))
    values.emplace_back(value);
  return join(values, ",");
}

// A list of entity tags matches through "*" (any current representation) or through the file's
// own tag, which files on disk do not carry. `weak` compares tags without their "W/" marks.
bool tagListMatches(std::string_view list, const std::optional<std::string>& tag, bool weak) {
  const auto opaque = [](std::string_view member) {
    return member.starts_with("W/") ? member.substr(2) : member;
  };
  for (const std::string& piece : split(list, ",")) {
    const std::string_view member = trimSpace(piece);
    if (member == "*")
      return true;
    if (!tag)
      continue;
    if (weak ? opaque(member) == *tag : member == *tag)
      return true;
  }
  return false;
}

enum class Precondition { kProceed, kNotModified, kFailed };

// Preconditions of a GET or HEAD, in the order that lets an entity-tag condition override the
// date condition beside it.
Precondition evaluatePreconditions(const Request& request, const ServedFile& file) {
  const sys_seconds modified = file.modified;
  if (request.headers.has("If-Match")) {
    if (!tagListMatches(listHeader(request, "If-Match"), file.entityTag, false))
      return Precondition::kFailed;
  } else if (auto header = request.headers.get("If-Unmodified-Since")) {
    if (auto since = parseHTTPDate(*header); since && modified > *since) {
      return Precondition::kFailed;
    }
  }
  if (request.headers.has("If-None-Match")) {
    if (tagListMatches(listHeader(request, "If-None-Match"), file.entityTag, true))
      return Precondition::kNotModified;
  } else if (auto header = request.headers.get("If-Modified-Since")) {
    if (auto since = parseHTTPDate(*header); since && modified <= *since) {
      return Precondition::kNotModified;
    }
  }
  return Precondition::kProceed;
}

// A range request goes ahead only while the file is the one the client holds a part of: the date
// must be the file's modification time exactly, or the tag the file's own (strong) tag.
bool ifRangeAllows(const Request& request, const ServedFile& file) {
  const auto header = request.headers.get("If-Range");
  if (!header)
    return true;
  const std::string_view value = trimSpace(*header);
  if (value.starts_with("\"") || value.starts_with("W/"))
    return file.entityTag && value == *file.entityTag;
  const auto date = parseHTTPDate(value);
  return date && *date == file.modified;
}

// ---- Ranges ------------------------------------------------------------------------------------

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;
  uint64_t last() const { return first + length - 1; }
};

bool isOWS(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimOWS(std::string_view text) {
  while (!text.empty() && isOWS(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isOWS(text.back()))
    text.remove_suffix(1);
  return text;
}

// Decimal digits, saturating at the largest value (a position past any file).
std::optional<uint64_t> parsePosition(std::string_view digits) {
  if (digits.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// The satisfiable ranges of a "Range" value for a file of `size` bytes (> 0), in the order
// asked; empty when none is satisfiable. nullopt when the value is not a valid byte-range set,
// which makes the request an ordinary one.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view header, uint64_t size) {
  header = trimOWS(header);
  const size_t equals = header.find('=');
  if (equals == std::string_view::npos || !equalFoldASCII(header.substr(0, equals), "bytes")) {
    return std::nullopt;
  }
  std::vector<ByteRange> ranges;
  bool any = false;
  for (const std::string& piece : split(header.substr(equals + 1), ",")) {
    const std::string_view spec = trimOWS(piece);
    if (spec.empty())
      continue;  // empty list elements are allowed
    any = true;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
      return std::nullopt;
    if (dash == 0) {
      const auto suffix = parsePosition(spec.substr(1));
      if (!suffix)
        return std::nullopt;
      if (*suffix == 0)
        continue;
      const uint64_t length = std::min(*suffix, size);
      ranges.push_back({size - length, length});
      continue;
    }
    const auto first = parsePosition(spec.substr(0, dash));
    if (!first)
      return std::nullopt;
    uint64_t last = size - 1;
    if (dash + 1 < spec.size()) {
      const auto given = parsePosition(spec.substr(dash + 1));
      if (!given || *given < *first)
        return std::nullopt;
      last = std::min(*given, last);
    }
    if (*first >= size)
      continue;
    ranges.push_back({*first, last - *first + 1});
  }
  if (!any)
    return std::nullopt;
  return ranges;
}

bool overlap(std::vector<ByteRange> ranges) {
  std::ranges::sort(ranges, {}, &ByteRange::first);
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= ranges[i - 1].last())
      return true;
  }
  return false;
}

std::string contentRange(const ByteRange& range, uint64_t size) {
  return fmt::format("bytes {}-{}/{}", range.first, range.last(), size);
}

// ---- Answers -----------------------------------------------------------------------------------

FileAnswer fullAnswer(const ServedFile& file, bool head) {
  FileAnswer answer;
  answer.response.headers.set("Content-Type", file.contentType);
  answer.response.headers.set("Content-Length", std::to_string(file.size));
  if (!head && file.size > 0)
    answer.body.push_back({"", 0, file.size});
  return answer;
}

FileAnswer singleRangeAnswer(const ServedFile& file, const ByteRange& range, bool head) {
  FileAnswer answer;
  answer.response.status = 206;
  answer.response.headers.set("Content-Type", file.contentType);
  answer.response.headers.set("Content-Range", contentRange(range, file.size));
  answer.response.headers.set("Content-Length", std::to_string(range.length));
  if (!head)
    answer.body.push_back({"", range.first, range.length});
  return answer;
}

Result<std::string> randomBoundary() {
  auto bytes = secureRandomBytes(15);
  if (!bytes)
    return wrapped(bytes.error(), "make multipart boundary");
  std::string boundary;
  for (const unsigned char byte : *bytes)
    boundary += fmt::format("{:02x}", byte);
  return boundary;
}

// Several ranges: one "multipart/byteranges" body with a part per range.
Result<FileAnswer> multiRangeAnswer(const ServedFile& file, const std::vector<ByteRange>& ranges,
                                    bool head) {
  const auto boundary = randomBoundary();
  if (!boundary)
    return fail(boundary.error());
  FileAnswer answer;
  uint64_t length = 0;
  for (const ByteRange& range : ranges) {
    BodyPiece piece{fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n",
                                answer.body.empty() ? "" : "\r\n", *boundary, file.contentType,
                                contentRange(range, file.size)),
                    range.first, range.length};
    length += piece.text.size() + range.length;
    answer.body.push_back(std::move(piece));
  }
  std::string closing = fmt::format("\r\n--{}--\r\n", *boundary);
  length += closing.size();
  answer.body.push_back({std::move(closing), 0, 0});
  if (head)
    answer.body.clear();

  answer.response.status = 206;
  answer.response.headers.set("Content-Type", "multipart/byteranges; boundary=" + *boundary);
  answer.response.headers.set("Content-Length", std::to_string(length));
  return answer;
}

FileAnswer rangeNotSatisfiable(uint64_t size) {
  FileAnswer answer;
  answer.response = plainText(416, "416 requested range not satisfiable\n");
  answer.response.headers.set("Content-Range", fmt::format("bytes */{}", size));
  return answer;
}

// The ranges to answer with, when the request asks for ranges this answer honours: nullopt for
// the whole file. An empty list means none of the ranges can be satisfied.
std::optional<std::vector<ByteRange>> requestedRanges(const Request& request,
                                                      const ServedFile& file) {
  const auto header = request.headers.get("Range");
  // An empty file has no byte to point at; it is answered whole.
  if (!header || file.size == 0 || !ifRangeAllows(request, file))
    return std::nullopt;
  auto ranges = parseRanges(*header, file.size);
  if (!ranges)
    return std::nullopt;
  // Ranges that overlap, or add up to more than the file, would make the answer larger than the
  // file (a few bytes of header can ask for the same bytes many times over); the whole file is
  // cheaper.
  uint64_t total = 0;
  for (const ByteRange& range : *ranges)
    total += range.length;
  if (total > file.size || overlap(*ranges))
    return std::nullopt;
  return ranges;
}

// Fills the body from the file on disk, in memory.
Result<void> readBody(Response& response, const std::vector<BodyPiece>& pieces,
                      const FileDescriptor& fd) {
  for (const BodyPiece& piece : pieces) {
    response.body += piece.text;
    if (piece.length == 0)
      continue;
    if (auto read = appendFileBytes(response.body, fd, piece.offset, piece.length); !read)
      return fail(read.error());
  }
  return {};
}

}  // namespace

Response uploadMethodNotAllowed() {
  return methodNotAllowed();
}

Response uploadServerError(std::string_view name, const Error& error) {
  return serverError(name, error);
}

Result<FileAnswer> planFileAnswer(const Request& request, const ServedFile& file) {
  const bool head = request.method == "HEAD";
  const std::string lastModified = formatHTTPDate(file.modified);
  switch (evaluatePreconditions(request, file)) {
    case Precondition::kFailed:
      return FileAnswer{plainText(412, "412 precondition failed\n"), {}};
    case Precondition::kNotModified: {
      FileAnswer answer;
      answer.response.status = 304;
      answer.response.headers.set("Last-Modified", lastModified);
      if (file.entityTag)
        answer.response.headers.set("ETag", *file.entityTag);
      answer.response.headers.set("X-Content-Type-Options", "nosniff");
      return answer;
    }
    case Precondition::kProceed:
      break;
  }

  const auto ranges = requestedRanges(request, file);
  Result<FileAnswer> answer;
  if (!ranges) {
    answer = fullAnswer(file, head);
  } else if (ranges->empty()) {
    answer = rangeNotSatisfiable(file.size);
  } else if (ranges->size() == 1) {
    answer = singleRangeAnswer(file, ranges->front(), head);
  } else {
    answer = multiRangeAnswer(file, *ranges, head);
  }
  if (!answer)
    return answer;
  Headers& headers = answer->response.headers;
  headers.set("Accept-Ranges", "bytes");
  headers.set("Last-Modified", lastModified);
  if (file.entityTag)
    headers.set("ETag", *file.entityTag);
  // Anyone may upload a file and hand out its URL: a browser must neither guess a type that it
  // would run, nor run one that it was told, on the API's origin.
  headers.set("X-Content-Type-Options", "nosniff");
  if (isActiveContentType(file.contentType)) {
    headers.set("Content-Security-Policy", "sandbox");
    headers.set("Content-Disposition", "attachment");
  }
  return answer;
}

std::string uploadContentType(std::string_view name, std::string_view head) {
  if (auto known = mime::typeByExtension(mime::extensionOf(name)))
    return std::string(*known);
  return std::string(mime::sniff(head.substr(0, mime::kSniffLength)));
}

Response serveUploadedFile(const Request& request, const std::filesystem::path& uploadDir,
                           std::string_view name) {
  if (request.method != "HEAD" && request.method != "GET")
    return methodNotAllowed();

  auto file = openUploadedFile(uploadDir, name);
  if (!file)
    return file.error().is(kNotServed) ? notFoundText() : serverError(name, file.error());

  const auto type = contentTypeOf(name, *file);
  if (!type)
    return serverError(name, type.error());
  auto answer = planFileAnswer(request, {file->size, file->modified, *type, std::nullopt});
  if (!answer)
    return serverError(name, answer.error());
  if (auto read = readBody(answer->response, answer->body, file->fd); !read)
    return serverError(name, read.error());
  return std::move(answer->response);
}

}  // namespace norvel::http
