#include "server/store/db/sqlite_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "server/store/db/sqlite.hpp"

namespace norvel::store::db {

namespace {

// SQLite's own URI decoding: "%" and two hex digits is a byte; anything else stays as it is.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Whether SQLite creates the file of this DSN when it is missing: unless a URI asks for "mode=ro"
// or "mode=rw".
bool createsMissingFile(std::string_view dsn) {
  if (!dsn.starts_with("file:"))
    return true;
  const size_t query = dsn.find('?');
  if (query == std::string_view::npos)
    return true;
  std::string_view params = dsn.substr(query + 1);
  params = params.substr(0, params.find('#'));
  for (const std::string& param : split(params, "&")) {
    if (param == "mode=ro" || param == "mode=rw")
      return false;
  }
  return true;
}

// Narrows an existing file to 0600; nullopt when it is missing or already narrow enough.
Result<std::optional<NarrowedFile>> narrow(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return fail(systemError("stat", path, errno));
  }
  const mode_t bits = info.st_mode & 07777;
  if (!S_ISREG(info.st_mode) || (bits & ~kSQLiteFileMode) == 0)
    return std::nullopt;
  if (::chmod(path.c_str(), kSQLiteFileMode) != 0)
    return fail(systemError("chmod", path, errno));
  return NarrowedFile{path, bits};
}

}  // namespace

std::optional<std::filesystem::path> sqliteFilePath(std::string_view dsn) {
  if (isPrivateSQLiteDatabase(dsn))
    return std::nullopt;
  if (!dsn.starts_with("file:"))
    return std::filesystem::path(dsn);
  std::string_view rest = dsn.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && authority != "localhost")
      return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  const std::string path = percentDecoded(rest);
  if (path.empty())
    return std::nullopt;  // a temporary database
  return std::filesystem::path(path);
}

Result<std::vector<NarrowedFile>> protectSQLiteFiles(std::string_view dsn) {
  const auto path = sqliteFilePath(dsn);
  if (!path)
    return std::vector<NarrowedFile>{};
  if (createsMissingFile(dsn)) {
    const int fd =
        ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSQLiteFileMode);
    if (fd >= 0) {
      // The creation mask may have taken bits from 0600; the owner still needs both.
      const int changed = ::fchmod(fd, kSQLiteFileMode);
      const int error = errno;
      ::close(fd);
      if (changed != 0)
        return fail(systemError("chmod", path->string(), error));
    } else if (errno != EEXIST) {
      return std::vector<NarrowedFile>{};  // SQLite will not manage either, and says why
    }
  }
  std::vector<NarrowedFile> narrowed;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto done = narrow(path->string() + suffix);
    if (!done)
      return fail(done.error());
    if (*done)
      narrowed.push_back(std::move(**done));
  }
  return narrowed;
}

}  // namespace norvel::store::db
