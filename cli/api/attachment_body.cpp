#include "cli/api/attachment_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/api/random_hex.hpp"
#include "common/file.hpp"
#include "common/mime.hpp"
#include "common/text.hpp"

namespace norvel::api {

namespace {

// 30 random bytes in hexadecimal: no file's content will contain it by chance.
Result<std::string> randomBoundary() {
  auto boundary = randomHex(30);
  if (!boundary)
    return wrapped(boundary.error(), "create multipart boundary");
  return boundary;
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/'))
    path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1)
    return path;
  return path.substr(slash + 1);
}

Error readError(std::string_view path, int code) {
  return systemError("read", path, code).wrap("write multipart attachment field");
}

// Reads into the buffer until it is full or the file ends; the number of bytes read or errno.
Result<size_t> readFully(int fd, char* buffer, size_t capacity, std::string_view path) {
  size_t filled = 0;
  while (filled < capacity) {
    const ssize_t n = ::read(fd, buffer + filled, capacity - filled);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(readError(path, errno));
    }
  }
  return filled;
}

}  // namespace

std::string detectAttachmentContentType(std::string_view path, std::string_view head) {
  const std::string extension = toLowerASCII(mime::extensionOf(path));
  if (!extension.empty()) {
    if (auto type = mime::typeByExtension(extension)) {
      // The part is labelled with the bare type: "text/plain", not "text/plain; charset=utf-8".
      return trimmed(type->substr(0, type->find(';')));
    }
  }
  if (head.empty())
    return std::string(mime::kOctetStream);
  return std::string(mime::sniff(head.substr(0, mime::kSniffLength)));
}

std::string escapeMultipartFilename(std::string_view path) {
  std::string escaped;
  for (const char c : baseName(path)) {
    if (c == '\\' || c == '"')
      escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string buildAttachmentPartHeader(std::string_view escapedFilename) {
  return "form-data; name=\"attachment\"; filename=\"" + std::string(escapedFilename) + "\"";
}

Result<std::unique_ptr<AttachmentBody>> AttachmentBody::open(
    std::string_view path, const std::optional<std::string>& content) {
  std::unique_ptr<AttachmentBody> body(new AttachmentBody());
  body->path_ = std::string(path);
  body->fd_ = ::open(body->path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (body->fd_ < 0)
    return wrapped(systemError("open", path, errno), "open attachment");
  struct stat info {};
  if (::fstat(body->fd_, &info) != 0)
    return wrapped(systemError("stat", path, errno), "stat attachment");
  if (S_ISDIR(info.st_mode))
    return fail("attachment path must be a file");
  if (S_ISREG(info.st_mode))
    body->fileSize_ = static_cast<uint64_t>(info.st_size);

  auto boundary = randomBoundary();
  if (!boundary)
    return fail(boundary.error());
  body->boundary_ = std::move(*boundary);

  // The first bytes decide the type when the name does not; they are kept and sent first, so
  // the file never needs rewinding (and a pipe works too).
  std::string fileHead(mime::kSniffLength, '\0');
  auto headLength = readFully(body->fd_, fileHead.data(), fileHead.size(), path);
  if (!headLength)
    return fail(headLength.error());
  fileHead.resize(*headLength);
  if (*headLength < mime::kSniffLength)
    body->fileDone_ = true;
  body->fileContentType_ = detectAttachmentContentType(path, fileHead);

  std::string& head = body->head_;
  const std::string delimiter = "--" + body->boundary_ + "\r\n";
  if (content && !trimSpace(*content).empty()) {
    head += delimiter + "Content-Disposition: form-data; name=\"content\"\r\n\r\n";
    head += trimSpace(*content);
    head += "\r\n";
  }
  head += delimiter +
          "Content-Disposition: " + buildAttachmentPartHeader(escapeMultipartFilename(path)) +
          "\r\n";
  head += "Content-Type: " + body->fileContentType_ + "\r\n\r\n";
  head += fileHead;
  body->tail_ = "\r\n--" + body->boundary_ + "--\r\n";

  if (body->fileSize_ && (*headLength < mime::kSniffLength || *body->fileSize_ < *headLength)) {
    // The file changed size since it was examined and all of it is in the head: send that.
    body->fileSize_ = *headLength;
  }
  return body;
}

AttachmentBody::~AttachmentBody() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::optional<uint64_t> AttachmentBody::size() const {
  if (!fileSize_)
    return std::nullopt;
  // The head already holds the file's first bytes.
  const uint64_t fileHeadLength = std::min<uint64_t>(*fileSize_, mime::kSniffLength);
  return head_.size() + (*fileSize_ - fileHeadLength) + tail_.size();
}

Result<size_t> AttachmentBody::readFile(char* buffer, size_t capacity) {
  if (fileSize_) {
    const uint64_t fileHeadLength = std::min<uint64_t>(*fileSize_, mime::kSniffLength);
    const uint64_t left = *fileSize_ - fileHeadLength - fileSent_;
    if (left == 0) {
      fileDone_ = true;
      return 0;
    }
    capacity = static_cast<size_t>(std::min<uint64_t>(capacity, left));
  }
  while (true) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n > 0) {
      fileSent_ += static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
    if (n == 0) {
      if (fileSize_)
        return fail("write multipart attachment field: file changed size while being sent");
      fileDone_ = true;
      return 0;
    }
    if (errno != EINTR)
      return fail(readError(path_, errno));
  }
}

Result<size_t> AttachmentBody::read(char* buffer, size_t capacity) {
  size_t written = 0;
  while (written < capacity) {
    if (headSent_ < head_.size()) {
      const size_t n = std::min(capacity - written, head_.size() - headSent_);
      std::memcpy(buffer + written, head_.data() + headSent_, n);
      headSent_ += n;
      written += n;
      continue;
    }
    if (!fileDone_) {
      auto n = readFile(buffer + written, capacity - written);
      if (!n)
        return n;
      written += *n;
      // One file read per call keeps each call short; the transport asks again.
      if (*n > 0)
        break;
      continue;
    }
    if (tailSent_ < tail_.size()) {
      const size_t n = std::min(capacity - written, tail_.size() - tailSent_);
      std::memcpy(buffer + written, tail_.data() + tailSent_, n);
      tailSent_ += n;
      written += n;
      continue;
    }
    break;
  }
  return written;
}

}  // namespace norvel::api
