// The database the settings name, opened for one command of the operator's tools and closed when
// the command ends.
#pragma once

#include <chrono>
#include <memory>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/store/store.hpp"

namespace norvel::server::admin {

// How long one command may take, the database's answers included.
inline constexpr std::chrono::seconds kCommandTimeout{60};

// A context that ends kCommandTimeout from now.
Context commandContext();

// Owns the open store; closes it when destroyed.
class ToolStore {
 public:
  explicit ToolStore(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
  ToolStore(ToolStore&&) = default;
  ToolStore& operator=(ToolStore&&) = delete;
  ~ToolStore();

  store::Store& operator*() const { return *store_; }
  store::Store* operator->() const { return store_.get(); }

 private:
  std::shared_ptr<store::Store> store_;
};

// Reads the settings and opens the store they name, migrated like the server's. A tool never
// creates a database: a SQLite file that does not exist is refused. Errors: "invalid settings:
// ...", "no database at <file> ...", "failed to open the database: ...".
Result<ToolStore> openToolStore(const Context& ctx);

}  // namespace norvel::server::admin
