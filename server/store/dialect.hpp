// The few places where the SQL of the two databases differs. Every other statement is written
// once and runs on both.
#pragma once

#include <string_view>

namespace norvel::store {

struct Dialect {
  // Case-insensitive prefix match of the effective username against one pattern argument.
  std::string_view caseInsensitiveLike;
  // The function that trims spaces from both ends of a text.
  std::string_view trimFunction;
  // Type and default of schema_migrations.applied_at, filled by the database itself.
  std::string_view appliedAtColumn;
};

inline constexpr Dialect kSQLiteDialect{
    .caseInsensitiveLike = "LIKE ? COLLATE NOCASE",
    .trimFunction = "TRIM",
    .appliedAtColumn = "TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
};

inline constexpr Dialect kPostgresDialect{
    .caseInsensitiveLike = "ILIKE ?",
    .trimFunction = "BTRIM",
    .appliedAtColumn = "TIMESTAMPTZ NOT NULL DEFAULT NOW()",
};

}  // namespace norvel::store
