// Accounts: creating, finding, renaming and searching users.
#include "common/text.hpp"
#include "server/store/like_pattern.hpp"
#include "server/store/queries.hpp"
#include "server/store/sql_store.hpp"
#include "server/store/time_format.hpp"

namespace norvel::store {

namespace {

constexpr int64_t kDefaultSearchLimit = 20;

static_assert(kSQLiteDialect.caseInsensitiveLike.ends_with("ESCAPE '!'") &&
              kPostgresDialect.caseInsensitiveLike.ends_with("ESCAPE '!'") && kLikeEscape == '!');

// Another user who goes by the name the user would go by after the change: the new username, or
// the account ID when the username is cleared (NULL).
constexpr std::string_view kSelectOtherHolderOfName =
    "SELECT other.id FROM users me INNER JOIN users other ON other.id <> me.id "
    "WHERE me.id = ? AND COALESCE(NULLIF(other.username, ''), other.account_id) = "
    "COALESCE(CAST(? AS TEXT), me.account_id) LIMIT 1";

// The statements that read one user, composed once rather than on every read.
struct UserReads {
  std::string byID = selectUsersSQL("WHERE id = ?");
  std::string byAccountID = selectUsersSQL("WHERE account_id = ?");
  std::string byName = selectUsersSQL("WHERE COALESCE(NULLIF(username, ''), account_id) = ?");
  // The token is the sessions table's key: one row at most.
  std::string bySessionToken =
      selectUsersSQL("WHERE id = (SELECT user_id FROM sessions WHERE token = ?)");
};

const UserReads& userReads() {
  static const UserReads reads;
  return reads;
}

}  // namespace

Result<models::User> SQLStore::insertUser(const Context& ctx, db::Executor& ex,
                                          const models::CreateUserParams& params) {
  std::string accountID = trimmed(params.accountID);
  if (accountID.empty())
    accountID = trimmed(params.username);
  auto inserted =
      ex.exec(ctx, "INSERT INTO users (" + std::string(kUserColumns) + ") VALUES (?, ?, ?, ?, ?)",
              {params.id, accountID, nullIfBlank(params.username), params.passwordHash,
               formatTime(params.createdAt)});
  if (!inserted)
    return wrapped(inserted.error(), "insert user");
  return getUserWhere(ctx, ex, userReads().byID, params.id);
}

Result<models::User> SQLStore::createUser(const Context& ctx,
                                          const models::CreateUserParams& params) {
  return write(ctx, [&](db::Executor& ex) { return insertUser(ctx, ex, params); });
}

Result<models::User> SQLStore::getUserByID(const Context& ctx, std::string_view userID) {
  return read(ctx, [&](db::Executor& ex) -> Result<models::User> {
    return getUserWhere(ctx, ex, userReads().byID, userID);
  });
}

Result<models::User> SQLStore::getUserByAccountID(const Context& ctx, std::string_view accountID) {
  return read(ctx, [&](db::Executor& ex) -> Result<models::User> {
    return getUserWhere(ctx, ex, userReads().byAccountID, accountID);
  });
}

Result<models::User> SQLStore::getUserByUsername(const Context& ctx, std::string_view username) {
  return read(ctx, [&](db::Executor& ex) -> Result<models::User> {
    return getUserWhere(ctx, ex, userReads().byName, username);
  });
}

Result<models::User> SQLStore::getUserBySessionToken(const Context& ctx, std::string_view token) {
  return read(ctx, [&](db::Executor& ex) -> Result<models::User> {
    return getUserWhere(ctx, ex, userReads().bySessionToken, token);
  });
}

Result<models::User> SQLStore::updateUsername(const Context& ctx,
                                              const models::UpdateUsernameParams& params) {
  return write(ctx, [&](db::Executor& ex) -> Result<models::User> {
    // The unique index covers usernames only; a user whose username is cleared goes by the account
    // ID again, which another user may have taken as a username meanwhile. The check and the write
    // run in one operation (one transaction) that no other rename or registration can enter.
    if (!dialect_.lockUsers.empty()) {
      if (auto ok = ex.exec(ctx, dialect_.lockUsers); !ok)
        return wrapped(ok.error(), "lock users");
    }
    const db::Value username = nullIfBlank(params.username);
    auto holder = ex.queryRow(ctx, kSelectOtherHolderOfName, {params.userID, username});
    if (!holder)
      return wrapped(holder.error(), "check username holder");
    if (*holder)
      return wrapped(Error("another user goes by that name", kConflict.detail()),
                     "update username");
    auto changed =
        ex.exec(ctx, "UPDATE users SET username = ? WHERE id = ?", {username, params.userID});
    if (!changed)
      return wrapped(changed.error(), "update username");
    if (*changed == 0)
      return fail(kNotFound);
    return getUserWhere(ctx, ex, userReads().byID, params.userID);
  });
}

Result<std::vector<models::User>> SQLStore::searchUsersByUsername(
    const Context& ctx, const models::SearchUsersParams& params) {
  return read(ctx, [&](db::Executor& ex) -> Result<std::vector<models::User>> {
    const int64_t limit = params.limit > 0 ? params.limit : kDefaultSearchLimit;
    auto rows = ex.query(ctx, searchUsersSQL_, {escapeLike(trimSpace(params.query)) + "%", limit});
    if (!rows)
      return wrapped(rows.error(), "search users by username");
    std::vector<models::User> users;
    users.reserve(rows->size());
    for (const db::Row& row : *rows) {
      auto user = decodeUser(row);
      if (!user)
        return wrapped(user.error(), "search users by username");
      users.push_back(std::move(*user));
    }
    return users;
  });
}

}  // namespace norvel::store
