// The few places where the SQL of the two databases differs. Every other statement is written
// once and runs on both.
#pragma once

#include <string_view>

namespace norvel::store {

struct Dialect {
  // Case-insensitive match of the effective username against one LIKE pattern argument, whose
  // wildcards are escaped with the store's escape character (like_pattern.hpp).
  std::string_view caseInsensitiveLike;
  // Run first in a transaction that checks effective usernames before writing one: it keeps
  // every other such transaction, and every insert or update of users, out until it ends. Empty
  // where the transaction's opening already takes the database's only write lock.
  std::string_view lockUsers;
  // Follows a SELECT in a transaction to hold its rows until the transaction ends. Empty where
  // the transaction's opening already takes the database's only write lock.
  std::string_view lockRow;
  // The function that trims spaces from both ends of a text.
  std::string_view trimFunction;
  // Type and default of schema_migrations.applied_at, filled by the database itself.
  std::string_view appliedAtColumn;
  // A row when the table named by the one argument exists.
  std::string_view selectTable;
};

inline constexpr Dialect kSQLiteDialect{
    .caseInsensitiveLike = "LIKE ? COLLATE NOCASE ESCAPE '!'",
    .lockUsers = "",
    .lockRow = "",
    .trimFunction = "TRIM",
    .appliedAtColumn = "TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
    .selectTable = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?",
};

inline constexpr Dialect kPostgresDialect{
    .caseInsensitiveLike = "ILIKE ? ESCAPE '!'",
    .lockUsers = "LOCK TABLE users IN SHARE ROW EXCLUSIVE MODE",
    .lockRow = "FOR UPDATE",
    .trimFunction = "BTRIM",
    .appliedAtColumn = "TIMESTAMPTZ NOT NULL DEFAULT NOW()",
    .selectTable =
        "SELECT tablename FROM pg_tables WHERE schemaname = current_schema() AND tablename = ?",
};

}  // namespace norvel::store
