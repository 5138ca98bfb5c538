// `server invite ...`: codes that let a person register while REGISTRATION=invite.
#pragma once

#include "server/admin/command.hpp"

namespace norvel::server::admin {

CommandGroup inviteCommands();

}  // namespace norvel::server::admin
