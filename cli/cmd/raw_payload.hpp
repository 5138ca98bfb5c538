// Raw JSON request bodies given on the command line, from a file or from standard input, and
// their strict decoding into request records.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/decode.hpp"

namespace norvel::cmd {

// The payload bytes from exactly one of --payload, --payload-file and --payload-stdin; nothing
// when none was given. A blank --payload counts as not given. Every source given is read before
// the count is checked.
Result<std::optional<std::string>> resolveRawPayload(std::istream* stdinReader,
                                                     std::string_view payload,
                                                     std::string_view payloadFile,
                                                     bool payloadStdin);

// Decodes exactly one JSON object (or null) into the fields: unknown keys, wrong types, trailing
// data and a second value are refused; `label` names the payload in the messages.
Result<void> decodeStrictJSONObject(std::string_view raw, std::string_view label,
                                    const json::Fields& fields);

}  // namespace norvel::cmd
