// A password given to a command: the first line of standard input.
#pragma once

#include <string>

#include "server/admin/command.hpp"

namespace norvel::server::admin {

// The first line of standard input without its line end ("\n" or "\r\n"); everything up to the
// end of input when no line end comes. On a terminal the password is asked for on standard
// error and typed without echo. Reads at most a few KiB: a longer line is cut there, and the
// password rules refuse it as too long.
std::string readPassword(Streams& io);

}  // namespace norvel::server::admin
