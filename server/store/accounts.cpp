// The operator's view of accounts: listing them with their sessions, new passwords, locks, and
// ending sessions. A lock marks the stored password hash (models::lockedHash), so it needs no
// column of its own.
#include <string>

#include "server/store/queries.hpp"
#include "server/store/sql_store.hpp"

namespace norvel::store {

namespace {

// Stores the hash and ends every session of the user.
Result<void> replacePasswordHash(const Context& ctx, db::Executor& ex, std::string_view userID,
                                 const std::string& hash) {
  if (auto ok = ex.exec(ctx, "UPDATE users SET password_hash = ? WHERE id = ?",
                        {hash, std::string(userID)});
      !ok) {
    return wrapped(ok.error(), "update password hash");
  }
  if (auto ok = ex.exec(ctx, "DELETE FROM sessions WHERE user_id = ?", {std::string(userID)});
      !ok) {
    return wrapped(ok.error(), "delete sessions");
  }
  return {};
}

}  // namespace

Result<std::vector<models::AccountSummary>> SQLStore::listAccounts(const Context& ctx) {
  return read(ctx, [&](db::Executor& ex) -> Result<std::vector<models::AccountSummary>> {
    auto rows = ex.query(ctx, "SELECT " + std::string(kUserColumns) +
                                  ", (SELECT COUNT(*) FROM sessions s WHERE s.user_id = users.id) "
                                  "FROM users ORDER BY account_id");
    if (!rows)
      return wrapped(rows.error(), "list accounts");
    std::vector<models::AccountSummary> accounts;
    accounts.reserve(rows->size());
    for (const db::Row& row : *rows) {
      auto user = decodeUser(row);
      if (!user)
        return wrapped(user.error(), "list accounts");
      models::AccountSummary account{std::move(*user)};
      if (auto ok = row.scan(5, account.sessions); !ok)
        return wrapped(ok.error(), "list accounts");
      accounts.push_back(std::move(account));
    }
    return accounts;
  });
}

Result<void> SQLStore::setPasswordHash(const Context& ctx,
                                       const models::SetPasswordHashParams& params) {
  return write(ctx, [&](db::Executor& ex) -> Result<void> {
    auto current = selectPasswordHashHeld(ctx, ex, dialect_, params.userID);
    if (!current)
      return fail(current.error());
    const bool locked = current->starts_with(models::kLockedHashMark);
    return replacePasswordHash(
        ctx, ex, params.userID,
        locked ? models::lockedHash(params.passwordHash) : params.passwordHash);
  });
}

Result<bool> SQLStore::setUserLocked(const Context& ctx,
                                     const models::SetUserLockedParams& params) {
  return write(ctx, [&](db::Executor& ex) -> Result<bool> {
    auto current = selectPasswordHashHeld(ctx, ex, dialect_, params.userID);
    if (!current)
      return fail(current.error());
    const std::string next =
        params.locked ? models::lockedHash(*current) : models::unlockedHash(*current);
    if (params.locked) {
      if (auto ok = replacePasswordHash(ctx, ex, params.userID, next); !ok)
        return fail(ok.error());
    } else if (auto ok = ex.exec(ctx, "UPDATE users SET password_hash = ? WHERE id = ?",
                                 {next, params.userID});
               !ok) {
      return wrapped(ok.error(), "update password hash");
    }
    return next != *current;
  });
}

Result<int64_t> SQLStore::deleteSessionsByUser(const Context& ctx, std::string_view userID) {
  return write(ctx, [&](db::Executor& ex) -> Result<int64_t> {
    auto deleted = ex.exec(ctx, "DELETE FROM sessions WHERE user_id = ?", {std::string(userID)});
    if (!deleted)
      return wrapped(deleted.error(), "delete sessions");
    return *deleted;
  });
}

}  // namespace norvel::store
