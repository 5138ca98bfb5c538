/*
 * Keeps upload content in a temporary file that is either given a name by a hard link or
 * disappears. create prefers a file without any name and falls back to a hidden named one; an
 * empty tempPath_ tells keepAs and the destructor which kind they hold. append writes at the
 * descriptor's position, while readAt passes its own offset.
 */
#include "server/http/spilled_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file.hpp"
#include "common/random.hpp"

namespace norvel::http {

namespace {

constexpr unsigned kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0666;

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/')
    path.push_back('/');
  path.append(name);
  return path;
}

// Codes that open gives when the file system or kernel does not know O_TMPFILE. Others, such as a
// permission error, would hit a named file too and are reported.
bool unnamedFilesUnsupported(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

}  // namespace

Result<std::unique_ptr<SpilledFile>> SpilledFile::create(const std::string& dir) {
  if (auto made = makeDirectories(dir, kDirectoryMode); !made)
    return wrapped(made.error(), "prepare upload dir");
  // An unnamed file vanishes with its descriptor, whatever ends the request (or the process).
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kFileMode);
  if (fd >= 0)
    return std::unique_ptr<SpilledFile>(new SpilledFile(dir, fd, ""));
  if (!unnamedFilesUnsupported(errno))
    return wrapped(systemError("open", dir, errno), "create temporary file");

  auto random = randomUUIDv4();
  if (!random)
    return wrapped(random.error(), "create temporary file");
  const std::string tempPath = joinPath(dir, ".upload-" + *random + ".tmp");
  // O_EXCL makes a name collision fail instead of opening someone else's file.
  fd = ::open(tempPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kFileMode);
  if (fd < 0)
    return wrapped(systemError("open", tempPath, errno), "create temporary file");
  return std::unique_ptr<SpilledFile>(new SpilledFile(dir, fd, tempPath));
}

SpilledFile::SpilledFile(std::string dir, int fd, std::string tempPath)
    : dir_(std::move(dir)), fd_(fd), tempPath_(std::move(tempPath)) {}

SpilledFile::~SpilledFile() {
  // After keepAs this removes just the temporary name; the content lives on under its hard link.
  if (!tempPath_.empty())
    ::unlink(tempPath_.c_str());
  ::close(fd_);
}

Result<void> SpilledFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return wrapped(systemError("write", dir_, errno), "write temporary file");
    }
    // write may take fewer bytes than offered, so the rest goes round again. If a later write
    // fails, size_ still counts what was written.
    bytes.remove_prefix(static_cast<size_t>(written));
    size_ += static_cast<uint64_t>(written);
  }
  return {};
}

Result<size_t> SpilledFile::readAt(uint64_t offset, std::span<char> into) const {
  for (;;) {
    // pread leaves the file position alone, so reading between appends does not misplace the next
    // write. A short read is returned as it is.
    const ssize_t got = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (got >= 0)
      return static_cast<size_t>(got);
    if (errno != EINTR)
      return wrapped(systemError("read", dir_, errno), "read temporary file");
  }
}

Result<void> SpilledFile::keepAs(std::string_view name) {
  const std::string path = joinPath(dir_, name);
  int linked = -1;
  if (tempPath_.empty()) {
    // Naming an unnamed file goes through its /proc link; AT_EMPTY_PATH needs a privilege
    // ordinary servers lack, so it is only the fallback.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // AT_SYMLINK_FOLLOW links the open file itself rather than the /proc symbolic link.
    linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    // ENOENT here can mean that /proc is not mounted.
    if (linked != 0 && errno == ENOENT)
      linked = ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
  } else {
    // link, not rename: an existing file is refused rather than replaced.
    linked = ::link(tempPath_.c_str(), path.c_str());
  }
  if (linked != 0)
    return wrapped(systemError("link", path, errno), "store uploaded file");
  return {};
}

}  // namespace norvel::http
