// The server program. Without arguments it serves (server/serve.hpp), as it always has; with
// arguments it is the operator's tools (server/admin/): help, version, and the commands on the
// database the settings name.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "server/admin/commands.hpp"
#include "server/serve.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    norvel::server::serve();
    return 0;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  norvel::server::admin::Streams io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1};
  const int status = norvel::server::admin::runCommand(args, io);
  std::cout.flush();
  return std::cout ? status : norvel::server::admin::kExitFailure;
}
