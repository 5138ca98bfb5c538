// norvel-mcp's command line: the configuration file and the profile to act as, from flags or
// the environment (flags win), and the limits on what the agent may send.
#pragma once

#include <string>
#include <vector>

#include "cli/mcp/account.hpp"
#include "common/error.hpp"

namespace norvel::mcp {

struct Options {
  AccountOptions account;
  // Directories whose files may be attached when the client offers no roots of its own, as
  // given (relative ones are taken from the working directory); empty: the working directory.
  std::vector<std::string> roots;
  // send_message and ask_person write to the configured master only.
  bool toMasterOnly = false;
  bool help = false;
  bool version = false;
};

// `lookupEnv` returns an environment variable's value, or null.
Result<Options> parseOptions(const std::vector<std::string>& args,
                             const char* (*lookupEnv)(const char*));

std::string usageText();

}  // namespace norvel::mcp
