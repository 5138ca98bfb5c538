// The import copies each regular file directly inside UPLOAD_DIR, in name order, into the
// database store under its own name and modification time, each file in a transaction of its
// own: a run that stops half-way keeps what it finished, and the next run copies only what is
// missing. A name the database holds already is never written again. The files stay on disk.
#include "server/admin/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "common/file.hpp"
#include "server/admin/arguments.hpp"
#include "server/admin/usage.hpp"
#include "server/api/upload_common.hpp"
#include "server/settings.hpp"
#include "server/uploads/postgres_upload_store.hpp"

namespace norvel::server::admin {

namespace {

constexpr CommandUsage kUploadsUsage[] = {
    {"uploads import",
     "copy the files of UPLOAD_DIR into PostgreSQL for UPLOAD_STORE=postgres; files already "
     "there are left alone, so a second run copies none"},
};

// One file may take this long to copy (a slow database, a large file).
constexpr auto kFileTimeout = std::chrono::minutes(10);

struct Counts {
  size_t copied = 0;
  size_t present = 0;
  size_t skipped = 0;  // not a regular file the server would serve
  size_t failed = 0;
};

// A descriptor closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class Outcome { kCopied, kPresent, kSkipped };

Result<Outcome> importOne(uploads::PostgresUploadStore& store, const std::string& dir,
                          const std::string& name) {
  // As the directory store serves: no symbolic links, nothing but regular files; never blocks on
  // a FIFO.
  const OpenFile file(
      ::open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
      return Outcome::kSkipped;
    return fail(systemError("open", name, errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return fail(systemError("stat", name, errno));
  if (!S_ISREG(info.st_mode))
    return Outcome::kSkipped;

  const uploads::ContentReader read = [&](uint64_t offset, std::span<char> into) -> Result<size_t> {
    for (;;) {
      const ssize_t got = ::pread(file.get(), into.data(), into.size(), static_cast<off_t>(offset));
      if (got >= 0)
        return static_cast<size_t>(got);
      if (errno != EINTR)
        return fail(systemError("read", name, errno));
    }
  };
  const Context ctx = Context().withDeadline(Context::Clock::now() + kFileTimeout);
  auto imported =
      store.importFile(ctx, name, static_cast<uint64_t>(info.st_size),
                       std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec)), read);
  if (!imported)
    return fail(imported.error());
  return *imported == uploads::ImportOutcome::kCopied ? Outcome::kCopied : Outcome::kPresent;
}

int runImport(Streams& io) {
  auto cfg = loadConfigFromEnv();
  if (!cfg)
    return failure(io, "invalid settings: " + cfg.error().message());
  if (cfg->dbDriver != "postgres")
    return failure(io, "uploads import copies into PostgreSQL: set DB_DRIVER=postgres");
  const std::string dir = api::uploadDirOrDefault(cfg->uploadDir);

  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The server's own names never start with a dot; its fallback temporary files do.
    if (!name.starts_with("."))
      names.push_back(name);
  }
  if (ec)
    return failure(io, "uploads import: read " + dir + ": " + ec.message());
  std::ranges::sort(names);

  auto store = uploads::PostgresUploadStore::open(
      Context().withDeadline(Context::Clock::now() + std::chrono::seconds(30)), cfg->postgresDSN);
  if (!store)
    return failure(io, "uploads import: " + store.error().message());

  Counts counts;
  for (const std::string& name : names) {
    auto outcome = importOne(**store, dir, name);
    if (!outcome) {
      ++counts.failed;
      io.err << "server: uploads import: " << name << ": " << outcome.error().message() << "\n";
      continue;
    }
    switch (*outcome) {
      case Outcome::kCopied:
        ++counts.copied;
        break;
      case Outcome::kPresent:
        ++counts.present;
        break;
      case Outcome::kSkipped:
        ++counts.skipped;
        break;
    }
  }
  io.out << "copied " << counts.copied << ", already present " << counts.present << ", skipped "
         << counts.skipped << " (not regular files), failed " << counts.failed << "\n";
  return counts.failed == 0 ? kExitOK : kExitFailure;
}

int runUploads(std::span<const std::string> args, Streams& io) {
  auto parsed = parseArguments(args, {}, {});
  if (!parsed)
    return usageError(io, "uploads: " + parsed.error().message());
  if (parsed->positional.size() != 1 || parsed->positional.front() != "import")
    return usageError(io, "uploads: the one command is \"uploads import\"");
  return runImport(io);
}

}  // namespace

CommandGroup uploadsCommands() {
  return {"uploads", kUploadsUsage, runUploads};
}

}  // namespace norvel::server::admin
