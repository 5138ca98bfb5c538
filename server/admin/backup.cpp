// A copy of the SQLite database taken while the server keeps writing. PostgreSQL has its own
// tool for this (pg_dump); the command says so without connecting.
#include "server/admin/backup.hpp"

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "common/file.hpp"
#include "server/admin/arguments.hpp"
#include "server/admin/usage.hpp"
#include "server/settings.hpp"
#include "server/store/db/sqlite_files.hpp"
#include "server/store/sqlite_backup.hpp"

namespace norvel::server::admin {

namespace {

constexpr CommandUsage kBackupUsage[] = {
    {"backup <file>",
     "copy the SQLite database, consistent while the server writes, into a new owner-only file "
     "(PostgreSQL: use pg_dump)"},
};

int runBackup(std::span<const std::string> args, Streams& io) {
  auto parsed = parseArguments(args, {}, {});
  if (!parsed)
    return usageError(io, "backup: " + parsed.error().message());
  if (parsed->positional.size() != 1 || parsed->positional.front().empty())
    return usageError(io, "backup: takes one file name");
  const std::string& target = parsed->positional.front();

  auto cfg = loadConfigFromEnv();
  if (!cfg)
    return failure(io, "invalid settings: " + cfg.error().message());
  if (cfg->dbDriver == "postgres") {
    io.err << "server: backup copies SQLite databases; this one is PostgreSQL (DB_DRIVER=postgres)."
              "\nTake its backup with pg_dump, for example:\n"
              "  pg_dump --format=custom --file=norvel.dump \"$POSTGRES_DSN\"\n";
    return kExitUsage;
  }
  if (cfg->dbDriver != "sqlite")
    return failure(io, "unsupported DB_DRIVER: " + cfg->dbDriver);
  const auto source = store::db::sqliteFilePath(cfg->sqliteDSN);
  std::error_code ec;
  if (!source)
    return failure(io, "SQLITE_DSN names a database without a file: nothing to copy");
  if (!std::filesystem::exists(*source, ec))
    return failure(io, "no database at " + source->string() + " (SQLITE_DSN names the server's)");

  // No deadline: the copy takes as long as the database is large. Waits for locks are bounded
  // by the busy timeout.
  auto size = store::backupSQLite(Context(), cfg->sqliteDSN, target);
  if (!size) {
    const auto* cause = size.error().as<SystemError>();
    if (cause != nullptr && cause->code == EEXIST)
      return failure(io, target + " exists already: name a new file");
    return failure(io, "backup: " + size.error().message());
  }
  io.out << "backed up " << source->string() << " to " << target << " (" << *size << " bytes)\n";
  return kExitOK;
}

}  // namespace

CommandGroup backupCommand() {
  return {"backup", kBackupUsage, runBackup};
}

}  // namespace norvel::server::admin
