#include "server/admin/tool_store.hpp"

#include <filesystem>
#include <system_error>

#include "server/open_store.hpp"
#include "server/settings.hpp"
#include "server/store/db/sqlite_files.hpp"

namespace norvel::server::admin {

Context commandContext() {
  return Context().withDeadline(Context::Clock::now() + kCommandTimeout);
}

ToolStore::~ToolStore() {
  if (store_)
    (void)store_->close();
}

Result<ToolStore> openToolStore(const Context& ctx) {
  auto cfg = loadConfigFromEnv();
  if (!cfg)
    return wrapped(cfg.error(), "invalid settings");
  if (cfg->dbDriver == "sqlite") {
    // Opening a missing file would create an empty database: a command run in the wrong
    // directory would then report no accounts rather than the mistake.
    if (const auto file = store::db::sqliteFilePath(cfg->sqliteDSN)) {
      std::error_code ec;
      if (!std::filesystem::exists(*file, ec))
        return fail("no database at " + file->string() + " (SQLITE_DSN names the server's)");
    }
  }
  auto opened = openStore(ctx, *cfg);
  if (!opened)
    return wrapped(opened.error(), "failed to open the database");
  return ToolStore(std::move(opened->store));
}

}  // namespace norvel::server::admin
