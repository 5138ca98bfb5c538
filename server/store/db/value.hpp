// Values bound to statement placeholders and rows read back from queries. Every cell is read as
// text (both drivers report integers in decimal), so one row type serves SQLite and PostgreSQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace norvel::store::db {

// Binary data (PostgreSQL's BYTEA, SQLite's BLOB): sent as it is, NUL bytes included. Read back,
// PostgreSQL gives such a column in its hex text form ("\\x0a1b...").
struct Bytes {
  std::string_view data;  // the caller keeps it alive for the statement call
};

using Value = std::variant<std::nullptr_t, std::string, int64_t, Bytes>;

inline Value nullable(const std::optional<std::string>& value) {
  return value ? Value(*value) : Value(nullptr);
}

// The arguments of one statement call: a view of values that the caller keeps alive for the
// duration of the call (an initializer list or a vector).
class Args {
 public:
  Args() = default;
  Args(std::initializer_list<Value> values) : values_(values.begin(), values.size()) {}
  Args(const std::vector<Value>& values) : values_(values) {}  // NOLINT: implicit on purpose

  std::span<const Value> values() const { return values_; }

 private:
  std::span<const Value> values_;
};

using Cell = std::optional<std::string>;  // nullopt is SQL NULL

class Row {
 public:
  explicit Row(std::vector<Cell> cells) : cells_(std::move(cells)) {}

  size_t size() const { return cells_.size(); }
  const Cell& at(size_t column) const { return cells_.at(column); }

  // Reads the columns from `first` on into the targets, in order: std::string and int64_t refuse
  // NULL, std::optional of either reads NULL as absent.
  template <class... Targets>
  Result<void> scan(size_t first, Targets&... targets) const {
    if (first + sizeof...(Targets) > cells_.size()) {
      return fail("expected " + std::to_string(first + sizeof...(Targets)) + " columns, got " +
                  std::to_string(cells_.size()));
    }
    Result<void> result;
    size_t column = first;
    ((result = result ? scanInto(column++, targets) : result), ...);
    return result;
  }

 private:
  Result<void> scanInto(size_t column, std::string& target) const;
  Result<void> scanInto(size_t column, std::optional<std::string>& target) const;
  Result<void> scanInto(size_t column, int64_t& target) const;
  Result<void> scanInto(size_t column, std::optional<int64_t>& target) const;

  std::vector<Cell> cells_;
};

using Rows = std::vector<Row>;

}  // namespace norvel::store::db
