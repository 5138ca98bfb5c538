// Bearer sessions, keyed by their token.
#include "server/store/queries.hpp"
#include "server/store/sql_store.hpp"
#include "server/store/time_format.hpp"

namespace norvel::store {

namespace {

// Takes the executor from its caller, so createSession can run it within its own writing operation
// and find the row it has just inserted.
Result<models::Session> selectSessionByToken(const Context& ctx, db::Executor& ex,
                                             std::string_view token) {
  auto row = ex.queryRow(ctx, "SELECT token, user_id, created_at FROM sessions WHERE token = ?",
                         {std::string(token)});
  // The result has two layers: the outer one fails when the query itself fails, the inner one is
  // empty when no row has the token.
  if (!row)
    return wrapped(row.error(), "select session by token");
  if (!*row)
    return fail(kNotFound);
  models::Session session;
  std::string createdAt;
  // Columns are read by position from 0, so these arguments must keep the order of the SELECT
  // list.
  if (auto ok = (*row)->scan(0, session.token, session.userID, createdAt); !ok) {
    return wrapped(ok.error(), "select session by token");
  }
  auto created = parseStoredTime(createdAt);
  if (!created)
    return wrapped(created.error(), "parse session created_at");
  session.createdAt = *created;
  return session;
}

}  // namespace

Result<models::Session> SQLStore::createSession(const Context& ctx,
                                                const models::CreateSessionParams& params) {
  return write(ctx, [&](db::Executor& ex) -> Result<models::Session> {
    // A new password or a lock commits either before this read, and the session is refused, or
    // after the insert, and ends the session with the others.
    if (!params.passwordHash.empty()) {
      // An empty passwordHash skips this check, and the session is then inserted whatever hash the
      // user has now.
      auto current = selectPasswordHashHeld(ctx, ex, dialect_, params.userID);
      if (!current)
        return wrapped(current.error(), "check password hash");
      if (*current != params.passwordHash)
        return fail(kNotFound);
    }
    auto inserted =
        ex.exec(ctx, "INSERT INTO sessions (token, user_id, created_at) VALUES (?, ?, ?)",
                {params.token, params.userID, formatTime(params.createdAt)});
    if (!inserted)
      return wrapped(inserted.error(), "insert session");
    // Reading the row back returns the creation time as it went through formatTime and
    // parseStoredTime, so the caller gets the same value that a later getSessionByToken gives.
    return selectSessionByToken(ctx, ex, params.token);
  });
}

Result<models::Session> SQLStore::getSessionByToken(const Context& ctx, std::string_view token) {
  return read(ctx, [&](db::Executor& ex) -> Result<models::Session> {
    return selectSessionByToken(ctx, ex, token);
  });
}

Result<void> SQLStore::deleteSessionByToken(const Context& ctx, std::string_view token) {
  return write(ctx, [&](db::Executor& ex) -> Result<void> {
    auto deleted = ex.exec(ctx, "DELETE FROM sessions WHERE token = ?", {std::string(token)});
    if (!deleted)
      return wrapped(deleted.error(), "delete session");
    // A DELETE that matches nothing still succeeds in SQL, so the row count is what tells an
    // unknown token from an ended session.
    if (*deleted == 0)
      return fail(kNotFound);
    return {};
  });
}

}  // namespace norvel::store
