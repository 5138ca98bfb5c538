#include "server/admin/commands.hpp"

#include <algorithm>
#include <ostream>

#include "server/admin/backup.hpp"
#include "server/admin/invite.hpp"
#include "server/admin/uploads.hpp"
#include "server/admin/usage.hpp"
#include "server/admin/user.hpp"

namespace norvel::server::admin {

std::span<const CommandGroup> commandGroups() {
  static const CommandGroup kGroups[] = {
      userCommands(),
      inviteCommands(),
      backupCommand(),
      uploadsCommands(),
  };
  return kGroups;
}

int runCommand(std::span<const std::string> args, Streams& io) {
  const std::string& first = args.front();
  if (first == "--help" || first == "-h" || first == "help") {
    writeUsage(io.out);
    return kExitOK;
  }
  if (first == "--version") {
    io.out << "server (norvel) " << NORVEL_VERSION << "\n";
    return kExitOK;
  }
  const auto groups = commandGroups();
  const auto group =
      std::ranges::find_if(groups, [&](const CommandGroup& g) { return g.name == first; });
  if (group == groups.end())
    return usageError(io, "unknown argument " + first);
  return group->run(args.subspan(1), io);
}

}  // namespace norvel::server::admin
