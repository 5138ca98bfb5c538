// The store the settings name: SQLite at SQLITE_DSN or PostgreSQL at POSTGRES_DSN, by DB_DRIVER.
#pragma once

#include <memory>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/settings.hpp"
#include "server/store/store.hpp"

namespace norvel::server {

struct OpenedStore {
  std::shared_ptr<store::Store> store;
  std::string driver;  // "sqlite" or "postgres"
};

// Opens (and migrates) the store; "unsupported DB_DRIVER: <name>" for any other driver, or the
// store's own error.
Result<OpenedStore> openStore(const Context& ctx, const Config& cfg);

}  // namespace norvel::server
