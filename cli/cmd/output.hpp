// Command results: one text line, or with --json one compact JSON value per result, written
// without HTML escaping.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

#include "cli/cmd/runtime.hpp"
#include "common/error.hpp"
#include "common/json/writer.hpp"

namespace norvel::cmd {

// Writes one JSON value into the writer. Ad-hoc result objects write their keys in ascending
// order; records keep their field order.
using JSONValue = std::function<void(json::Writer&)>;

// The value as one compact JSON text and a newline; <, > and & are written as they are.
Result<void> writeJSON(std::ostream& out, const JSONValue& value);

// In JSON mode the value, otherwise the text and a newline, to the runtime's standard output.
Result<void> writeTextOrJSON(Runtime& runtime, std::string_view text, const JSONValue& value);

// Writes the text as it is and reports a failed write.
Result<void> writeText(std::ostream& out, std::string_view text);

}  // namespace norvel::cmd
