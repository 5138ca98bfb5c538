// The configuration's JSON form: the fields in record order, empty optional fields left out, map
// keys in ascending order of their text.
#pragma once

#include <string>
#include <string_view>

#include "cli/config/config.hpp"
#include "common/error.hpp"

namespace norvel::config {

// Compact JSON; with `escapeHTML` the characters <, > and & are written as \u003c, \u003e, \u0026.
std::string encodeConfig(const Config& config, bool escapeHTML);

// Decodes one JSON object on top of `config`: keys absent from the text keep their values, keys
// match without regard to letter case, unknown keys are ignored.
Result<void> decodeConfig(std::string_view text, Config& config);

}  // namespace norvel::config
