// Decoding JSON objects into records: the caller declares the fields it knows, each bound to a
// target; keys match without regard to ASCII letter case and a repeated key's last value wins.
// Unknown keys are refused unless the options allow them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace norvel::json {

class Fields;

// Decodes one member's raw value text (valid JSON) into its target.
using FieldDecoder = std::function<Result<void>(std::string_view raw)>;

struct DecodeOptions {
  bool allowUnknownFields = false;
};

// The fields of one record, bound to the variables they fill.
class Fields {
 public:
  // A JSON string; null leaves the target unchanged.
  Fields& text(std::string_view key, std::string& target);
  // A JSON string; null makes the target absent.
  Fields& optionalText(std::string_view key, std::optional<std::string>& target);
  // Any JSON value, kept as its exact text.
  Fields& raw(std::string_view key, std::string& target);
  Fields& boolean(std::string_view key, bool& target);
  Fields& integer(std::string_view key, int64_t& target);
  // A nested object decoded with the same options; null leaves its targets unchanged.
  Fields& object(std::string_view key, std::function<void(Fields&)> declare);
  Fields& custom(std::string_view key, FieldDecoder decoder);

  // Decodes the members of an object (its raw text) into the bound targets.
  Result<void> decodeObject(std::string_view raw, const DecodeOptions& options) const;

 private:
  using Decoder = std::function<Result<void>(std::string_view raw, const DecodeOptions& options)>;
  struct Binding {
    std::string key;
    Decoder decode;
  };
  Fields& bind(std::string_view key, Decoder decoder);
  std::vector<Binding> bindings_;
};

// Decodes exactly one JSON value from `text` into `fields`: an object, or null (which changes
// nothing). Only white space may follow the value ("unexpected trailing JSON"); empty text fails.
Result<void> decodeStrict(std::string_view text, const Fields& fields,
                          const DecodeOptions& options = {});

// The raw text of each member of an object, in order; nullopt for null.
Result<std::optional<std::vector<std::pair<std::string, std::string_view>>>> objectMembers(
    std::string_view raw);

// The raw text of each element of an array; nullopt for null.
Result<std::optional<std::vector<std::string_view>>> arrayElements(std::string_view raw);

// The decoded text of a JSON string; nullopt for null; an error for any other value.
Result<std::optional<std::string>> stringValue(std::string_view raw);

// "string", "number", "object", "array", "bool" or "null": the kind of a valid value.
std::string_view kindOf(std::string_view raw);

}  // namespace norvel::json
