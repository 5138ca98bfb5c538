/*
 * Ties the store's lifetime to the database it owns and prepares the user search text once, at
 * construction, for the dialect in use.
 */
#include "server/store/sql_store.hpp"

#include "server/store/queries.hpp"

namespace norvel::store {

SQLStore::SQLStore(std::unique_ptr<db::Database> database, const Dialect& dialect)
    : db_(std::move(database)),
      dialect_(dialect),
      searchUsersSQL_(selectUsersSQL("WHERE COALESCE(NULLIF(username, ''), account_id) " +
                                     std::string(dialect.caseInsensitiveLike) +
                                     " ORDER BY COALESCE(NULLIF(username, ''), account_id) ASC "
                                     "LIMIT ?")) {}

SQLStore::~SQLStore() {
  // Runs after an explicit close() too, so the database must accept being closed twice.
  db_->close();
}

DatabaseLoad SQLStore::load() {
  return db_->load();
}

Result<void> SQLStore::close() {
  db_->close();
  return {};
}

}  // namespace norvel::store
