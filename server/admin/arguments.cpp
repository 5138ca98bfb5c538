#include "server/admin/arguments.hpp"

#include <algorithm>

namespace norvel::server::admin {

std::optional<std::string> Arguments::value(std::string_view flag) const {
  const auto found = flags.find(flag);
  if (found == flags.end())
    return std::nullopt;
  return found->second;
}

Result<Arguments> parseArguments(std::span<const std::string> args,
                                 std::span<const std::string_view> switches,
                                 std::span<const std::string_view> valued) {
  Arguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positional.insert(parsed.positional.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (!arg.starts_with("--") || arg.size() == 2) {
      parsed.positional.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    const bool isSwitch = std::ranges::find(switches, name) != switches.end();
    const bool isValued = std::ranges::find(valued, name) != valued.end();
    if (!isSwitch && !isValued)
      return fail("unknown flag --" + name);
    if (isSwitch) {
      if (equals != std::string::npos)
        return fail("flag --" + name + " takes no value");
      parsed.flags[name] = "";
    } else if (equals != std::string::npos) {
      parsed.flags[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      parsed.flags[name] = args[++i];
    } else {
      return fail("flag --" + name + " needs a value");
    }
  }
  return parsed;
}

}  // namespace norvel::server::admin
