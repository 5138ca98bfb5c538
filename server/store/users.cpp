// Accounts: creating, finding, renaming and searching users.
#include "common/text.hpp"
#include "server/store/queries.hpp"
#include "server/store/sql_store.hpp"
#include "server/store/time_format.hpp"

namespace norvel::store {

namespace {

constexpr int64_t kDefaultSearchLimit = 20;

}  // namespace

Result<models::User> SQLStore::CreateUser(const Context& ctx,
                                          const models::CreateUserParams& params) {
  auto conn = writer(ctx);
  if (!conn)
    return fail(conn.error());
  std::string accountID = trimmed(params.AccountID);
  if (accountID.empty())
    accountID = trimmed(params.Username);
  auto inserted =
      conn->exec(ctx,
                 "INSERT INTO users (id, account_id, username, password_hash, created_at) "
                 "VALUES (?, ?, ?, ?, ?)",
                 {params.ID, accountID, nullIfBlank(params.Username), params.PasswordHash,
                  formatTime(params.CreatedAt)});
  if (!inserted)
    return wrapped(inserted.error(), "insert user");
  return getUserByQuery(ctx, *conn, kSelectUserByID, params.ID);
}

Result<models::User> SQLStore::GetUserByID(const Context& ctx, std::string_view userID) {
  auto conn = reader(ctx);
  if (!conn)
    return fail(conn.error());
  return getUserByQuery(ctx, *conn, kSelectUserByID, userID);
}

Result<models::User> SQLStore::GetUserByAccountID(const Context& ctx, std::string_view accountID) {
  auto conn = reader(ctx);
  if (!conn)
    return fail(conn.error());
  return getUserByQuery(
      ctx, *conn,
      "SELECT id, account_id, username, password_hash, created_at FROM users WHERE account_id = ?",
      accountID);
}

Result<models::User> SQLStore::GetUserByUsername(const Context& ctx, std::string_view username) {
  auto conn = reader(ctx);
  if (!conn)
    return fail(conn.error());
  return getUserByQuery(ctx, *conn,
                        "SELECT id, account_id, username, password_hash, created_at FROM users "
                        "WHERE COALESCE(NULLIF(username, ''), account_id) = ?",
                        username);
}

Result<models::User> SQLStore::GetUserBySessionToken(const Context& ctx, std::string_view token) {
  auto conn = reader(ctx);
  if (!conn)
    return fail(conn.error());
  return getUserByQuery(ctx, *conn,
                        "SELECT u.id, u.account_id, u.username, u.password_hash, u.created_at "
                        "FROM users u INNER JOIN sessions s ON s.user_id = u.id WHERE s.token = ?",
                        token);
}

Result<models::User> SQLStore::UpdateUsername(const Context& ctx,
                                              const models::UpdateUsernameParams& params) {
  auto conn = writer(ctx);
  if (!conn)
    return fail(conn.error());
  auto changed = conn->exec(ctx, "UPDATE users SET username = ? WHERE id = ?",
                            {nullIfBlank(params.Username), params.UserID});
  if (!changed)
    return wrapped(changed.error(), "update username");
  if (*changed == 0)
    return fail(ErrNotFound);
  return getUserByQuery(ctx, *conn, kSelectUserByID, params.UserID);
}

Result<std::vector<models::User>> SQLStore::SearchUsersByUsername(
    const Context& ctx, const models::SearchUsersParams& params) {
  auto conn = reader(ctx);
  if (!conn)
    return fail(conn.error());
  const int64_t limit = params.Limit > 0 ? params.Limit : kDefaultSearchLimit;
  auto rows = conn->query(ctx, searchUsersSQL_, {trimmed(params.Query) + "%", limit});
  if (!rows)
    return wrapped(rows.error(), "search users by username");
  std::vector<models::User> users;
  users.reserve(rows->size());
  for (const db::Row& row : *rows) {
    models::User user;
    std::optional<std::string> username;
    std::string createdAt;
    if (auto ok = row.scan(0, user.ID, user.AccountID, username, user.PasswordHash, createdAt);
        !ok) {
      return wrapped(ok.error(), "scan searched user");
    }
    user.Username = username.value_or("");
    auto created = parseStoredTime(createdAt);
    if (!created)
      return wrapped(created.error(), "parse searched user created_at");
    user.CreatedAt = *created;
    users.push_back(std::move(user));
  }
  return users;
}

}  // namespace norvel::store
