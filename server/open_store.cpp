#include "server/open_store.hpp"

#include "server/store/open.hpp"

namespace norvel::server {

Result<OpenedStore> openStore(const Context& ctx, const Config& cfg) {
  // The settings normalised the driver's name when they were read.
  const std::string& driver = cfg.dbDriver;
  Result<std::unique_ptr<store::Store>> opened = fail("unsupported DB_DRIVER: " + driver);
  if (driver == "sqlite") {
    opened = store::openSQLiteStore(ctx, cfg.sqliteDSN);
  } else if (driver == "postgres") {
    opened = store::openPostgresStore(ctx, cfg.postgresDSN);
  }
  if (!opened)
    return fail(opened.error());
  return OpenedStore{std::move(*opened), driver};
}

}  // namespace norvel::server
