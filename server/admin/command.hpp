// The operator's tools: `server <group> ...` runs one command of a group (user, invite, backup)
// on the database the settings name, then exits. Each group lives in a file of its own and is
// listed once in commands.cpp; adding a group is a file and a line there.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace norvel::server::admin {

// Exit statuses: done; failed (an unknown account, a refused value, a database error); the
// command line itself was wrong.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Where a command reads and writes: standard input, output and error in the program.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Whether `in` is a terminal, where a password is asked for without echo.
  bool inIsTerminal = false;
};

// One line of `server --help`: how a command is called and what it does.
struct CommandUsage {
  std::string_view synopsis;  // "user list [--json]", after "server "
  std::string_view summary;
};

struct CommandGroup {
  std::string_view name;  // the first argument: "user"
  std::span<const CommandUsage> usage;
  // Runs the command named by `args` (the arguments after the group's name); returns the exit
  // status.
  int (*run)(std::span<const std::string> args, Streams& io);
};

}  // namespace norvel::server::admin
