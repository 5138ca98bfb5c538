#include "server/store/sqlite_backup.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/file.hpp"
#include "server/store/db/sqlite.hpp"

namespace norvel::store {

namespace {

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The temporary file of a copy in progress, removed unless the copy was given its name.
class PartialCopy {
 public:
  explicit PartialCopy(std::string path) : path_(std::move(path)) {}
  ~PartialCopy() {
    if (!kept_)
      ::unlink(path_.c_str());
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

Result<void> syncPath(const std::string& path, int flags) {
  FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0)
    return fail(systemError("open", path, errno));
  if (::fsync(fd.get()) != 0)
    return fail(systemError("fsync", path, errno));
  return {};
}

}  // namespace

Result<uint64_t> backupSQLite(const Context& ctx, std::string_view dsn, const std::string& target) {
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0)
    return fail(systemError("create", target, EEXIST));

  // mkstemp makes the file owner-only whatever the file-creation mask; VACUUM INTO fills an
  // existing empty file and keeps its mode.
  std::string pattern = target + ".partial-XXXXXX";
  FileDescriptor created(::mkstemp(pattern.data()));
  if (created.get() < 0)
    return fail(systemError("create", pattern, errno));
  PartialCopy partial(pattern);

  auto source = db::openSQLite(dsn);
  if (!source)
    return wrapped(source.error(), "open sqlite");
  if (auto ok = (*source)->exec(ctx, "PRAGMA busy_timeout = 5000", {}); !ok)
    return wrapped(ok.error(), "set busy_timeout pragma");
  // One read transaction: a snapshot of every commit before it, whatever writers do meanwhile.
  const db::Value into[] = {partial.path()};
  if (auto ok = (*source)->exec(ctx, "VACUUM INTO ?", into); !ok)
    return wrapped(ok.error(), "copy database");
  source->reset();

  if (auto ok = syncPath(partial.path(), O_RDONLY); !ok)
    return fail(ok.error());
  // Never over a file that appeared meanwhile.
  if (::renameat2(AT_FDCWD, partial.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
      0) {
    return fail(systemError("rename", target, errno));
  }
  partial.keep();
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  if (auto ok = syncPath(parent.empty() ? "." : parent.string(), O_RDONLY | O_DIRECTORY); !ok)
    return fail(ok.error());
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(target, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace norvel::store
