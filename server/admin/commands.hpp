// What `server` does with arguments: --help, --version, or one command of a group.
#pragma once

#include <span>
#include <string>

#include "server/admin/command.hpp"

namespace norvel::server::admin {

// Runs `server <args...>` (at least one argument) and returns the exit status: the usage on
// standard error and kExitUsage for an argument it does not know. --help and --version touch
// nothing: no settings are read, no file is opened.
int runCommand(std::span<const std::string> args, Streams& io);

// Every group, in the order the usage lists them.
std::span<const CommandGroup> commandGroups();

}  // namespace norvel::server::admin
