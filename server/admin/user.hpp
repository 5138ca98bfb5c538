// `server user ...`: the accounts, as the operator sees them.
#pragma once

#include "server/admin/command.hpp"

namespace norvel::server::admin {

CommandGroup userCommands();

}  // namespace norvel::server::admin
