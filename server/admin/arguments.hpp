// The arguments of one command: positional ones and flags, "--name", "--name value" or
// "--name=value"; "--" ends the flags.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace norvel::server::admin {

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> flags;  // by name without "--"; "" for switches

  bool has(std::string_view flag) const { return flags.contains(flag); }
  std::optional<std::string> value(std::string_view flag) const;
};

// Splits `args` by the flags a command knows: `switches` take no value, `valued` take one.
// Fails with "unknown flag --x", "flag --x needs a value" or "flag --x takes no value".
Result<Arguments> parseArguments(std::span<const std::string> args,
                                 std::span<const std::string_view> switches,
                                 std::span<const std::string_view> valued);

}  // namespace norvel::server::admin
