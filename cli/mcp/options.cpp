#include "cli/mcp/options.hpp"

#include <optional>
#include <string_view>

#include "common/text.hpp"

namespace norvel::mcp {

namespace {

struct Setting {
  std::string_view flag;
  std::string_view env;
  std::string AccountOptions::*field;
};

constexpr Setting kSettings[] = {
    {"--config", "NORVEL_CONFIG", &AccountOptions::configPath},
    {"--profile", "NORVEL_PROFILE", &AccountOptions::profile},
    {"--server-url", "NORVEL_SERVER_URL", &AccountOptions::serverURL},
};

constexpr std::string_view kRootFlag = "--root";
constexpr std::string_view kToMasterOnlyFlag = "--to-master-only";
constexpr std::string_view kToMasterOnlyEnv = "NORVEL_MCP_TO_MASTER_ONLY";

// A switch from the environment: 1/true on, 0/false or empty off; anything else is a mistake
// worth stopping for, since this one narrows what the agent may do.
Result<bool> switchValue(std::string_view name, std::string_view text) {
  const std::string value = toLowerASCII(trimSpace(text));
  if (value == "1" || value == "true")
    return true;
  if (value.empty() || value == "0" || value == "false")
    return false;
  return fail(std::string(name) + " must be 1 or 0");
}

// The value of `flag` at args[i] ("--flag value" or "--flag=value"), moving i past it; nullopt
// when args[i] is another argument.
Result<std::optional<std::string>> flagValue(const std::vector<std::string>& args, size_t& i,
                                             std::string_view flag) {
  const std::string& arg = args[i];
  if (arg == flag) {
    if (i + 1 >= args.size())
      return fail("flag needs an argument: " + arg);
    return std::optional<std::string>(args[++i]);
  }
  if (arg.starts_with(std::string(flag) + "="))
    return std::optional<std::string>(arg.substr(flag.size() + 1));
  return std::optional<std::string>();
}

}  // namespace

std::string usageText() {
  return "Usage: norvel-mcp [--config PATH] [--profile NAME] [--server-url URL] [--root DIR]...\n"
         "                  [--to-master-only]\n"
         "\n"
         "Serves norvel's messaging tools to an agent runtime over the Model Context Protocol\n"
         "on standard input and output. Log lines go to standard error.\n"
         "\n"
         "  --config PATH      configuration file (env NORVEL_CONFIG; default ~/.norvel/config)\n"
         "  --profile NAME     saved login profile to act as (env NORVEL_PROFILE; default: the\n"
         "                     active profile)\n"
         "  --server-url URL   server to use instead of the profile's (env NORVEL_SERVER_URL)\n"
         "  --root DIR         a directory whose files may be attached, for clients that offer\n"
         "                     no roots of their own (repeatable; default: the working\n"
         "                     directory)\n"
         "  --to-master-only   send only to the configured master (env\n"
         "                     NORVEL_MCP_TO_MASTER_ONLY=1)\n"
         "  --help             print this help\n"
         "  --version          print the version\n";
}

Result<Options> parseOptions(const std::vector<std::string>& args,
                             const char* (*lookupEnv)(const char*)) {
  Options options;
  for (const Setting& setting : kSettings) {
    if (const char* value = lookupEnv(std::string(setting.env).c_str()))
      options.account.*setting.field = value;
  }
  if (const char* value = lookupEnv(std::string(kToMasterOnlyEnv).c_str())) {
    auto on = switchValue(kToMasterOnlyEnv, value);
    if (!on)
      return fail(on.error());
    options.toMasterOnly = *on;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == kToMasterOnlyFlag) {
      options.toMasterOnly = true;
      continue;
    }
    auto root = flagValue(args, i, kRootFlag);
    if (!root)
      return fail(root.error());
    if (*root) {
      if (trimSpace(**root).empty())
        return fail("--root needs a directory");
      options.roots.push_back(std::move(**root));
      continue;
    }
    bool matched = false;
    for (const Setting& setting : kSettings) {
      auto value = flagValue(args, i, setting.flag);
      if (!value)
        return fail(value.error());
      if (*value) {
        options.account.*setting.field = std::move(**value);
        matched = true;
        break;
      }
    }
    if (!matched)
      return fail("unknown argument: " + arg);
  }
  return options;
}

}  // namespace norvel::mcp
