// Invites: made by the operator, spent by registration. The table is made on first need, so a
// server that never uses invites keeps the schema its migrations give it.
#include <string>

#include "server/store/queries.hpp"
#include "server/store/sql_store.hpp"
#include "server/store/time_format.hpp"

namespace norvel::store {

namespace {

constexpr std::string_view kCreateInvitesTable = R"(
CREATE TABLE IF NOT EXISTS invites (
  digest TEXT PRIMARY KEY,
  uses BIGINT NOT NULL,
  used BIGINT NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
))";

constexpr std::string_view kInviteColumns = "digest, uses, used, created_at, expires_at";

Result<models::Invite> decodeInvite(const db::Row& row) {
  models::Invite invite;
  std::string createdAt;
  std::string expiresAt;
  if (auto ok = row.scan(0, invite.digest, invite.uses, invite.used, createdAt, expiresAt); !ok)
    return wrapped(ok.error(), "scan invite");
  auto created = parseStoredTime(createdAt);
  if (!created)
    return wrapped(created.error(), "parse invite created_at");
  auto expires = parseStoredTime(expiresAt);
  if (!expires)
    return wrapped(expires.error(), "parse invite expires_at");
  invite.createdAt = *created;
  invite.expiresAt = *expires;
  return invite;
}

// The invite with the digest (held until the operation ends where `lockRow` asks): kNotFound
// when there is none.
Result<models::Invite> selectInvite(const Context& ctx, db::Executor& ex, std::string_view digest,
                                    std::string_view lockRow = {}) {
  auto row = ex.queryRow(ctx,
                         "SELECT " + std::string(kInviteColumns) +
                             " FROM invites WHERE digest = ? " + std::string(lockRow),
                         {std::string(digest)});
  if (!row)
    return wrapped(row.error(), "select invite");
  if (!*row)
    return fail(kNotFound);
  return decodeInvite(**row);
}

}  // namespace

Result<bool> SQLStore::hasInvitesTable(const Context& ctx, db::Executor& ex) {
  auto row = ex.queryRow(ctx, dialect_.selectTable, {std::string("invites")});
  if (!row)
    return wrapped(row.error(), "find invites table");
  return row->has_value();
}

Result<void> SQLStore::ensureInvitesTable(const Context& ctx, db::Executor& ex) {
  // Two transactions that both create the table would collide in PostgreSQL's catalog; the
  // lock on users puts them one after the other.
  if (!dialect_.lockUsers.empty()) {
    if (auto ok = ex.exec(ctx, dialect_.lockUsers); !ok)
      return wrapped(ok.error(), "lock users");
  }
  if (auto ok = ex.exec(ctx, kCreateInvitesTable); !ok)
    return wrapped(ok.error(), "create invites table");
  return {};
}

Result<void> SQLStore::createInvite(const Context& ctx, const models::CreateInviteParams& params) {
  return write(ctx, [&](db::Executor& ex) -> Result<void> {
    if (auto ok = ensureInvitesTable(ctx, ex); !ok)
      return ok;
    auto inserted = ex.exec(
        ctx, "INSERT INTO invites (" + std::string(kInviteColumns) + ") VALUES (?, ?, 0, ?, ?)",
        {params.digest, params.uses, formatTime(params.createdAt), formatTime(params.expiresAt)});
    if (!inserted)
      return wrapped(inserted.error(), "insert invite");
    return {};
  });
}

Result<std::vector<models::Invite>> SQLStore::listInvites(const Context& ctx) {
  return read(ctx, [&](db::Executor& ex) -> Result<std::vector<models::Invite>> {
    std::vector<models::Invite> invites;
    auto exists = hasInvitesTable(ctx, ex);
    if (!exists)
      return fail(exists.error());
    if (!*exists)
      return invites;
    auto rows = ex.query(
        ctx, "SELECT " + std::string(kInviteColumns) + " FROM invites ORDER BY created_at, digest");
    if (!rows)
      return wrapped(rows.error(), "list invites");
    for (const db::Row& row : *rows) {
      auto invite = decodeInvite(row);
      if (!invite)
        return wrapped(invite.error(), "list invites");
      invites.push_back(std::move(*invite));
    }
    return invites;
  });
}

Result<models::Invite> SQLStore::getInvite(const Context& ctx, std::string_view digest) {
  return read(ctx, [&](db::Executor& ex) -> Result<models::Invite> {
    auto exists = hasInvitesTable(ctx, ex);
    if (!exists)
      return fail(exists.error());
    if (!*exists)
      return fail(kNotFound);
    return selectInvite(ctx, ex, digest);
  });
}

Result<void> SQLStore::deleteInvite(const Context& ctx, std::string_view digest) {
  return write(ctx, [&](db::Executor& ex) -> Result<void> {
    auto exists = hasInvitesTable(ctx, ex);
    if (!exists)
      return fail(exists.error());
    if (!*exists)
      return fail(kNotFound);
    auto deleted = ex.exec(ctx, "DELETE FROM invites WHERE digest = ?", {std::string(digest)});
    if (!deleted)
      return wrapped(deleted.error(), "delete invite");
    if (*deleted == 0)
      return fail(kNotFound);
    return {};
  });
}

Result<models::User> SQLStore::createUserWithInvite(const Context& ctx,
                                                    const models::CreateUserParams& params,
                                                    std::string_view inviteDigest, Time now) {
  return write(ctx, [&](db::Executor& ex) -> Result<models::User> {
    if (auto ok = ensureInvitesTable(ctx, ex); !ok)
      return fail(ok.error());
    auto invite = selectInvite(ctx, ex, inviteDigest, dialect_.lockRow);
    if (!invite && invite.error().is(kNotFound))
      return fail(kInviteRefused);
    if (!invite)
      return fail(invite.error());
    if (!models::inviteUsable(*invite, now))
      return fail(kInviteRefused);
    auto spent = ex.exec(ctx, "UPDATE invites SET used = used + 1 WHERE digest = ?",
                         {std::string(inviteDigest)});
    if (!spent)
      return wrapped(spent.error(), "spend invite");
    // A failure here (a taken name) undoes the use with the rest of the unit.
    return insertUser(ctx, ex, params);
  });
}

}  // namespace norvel::store
