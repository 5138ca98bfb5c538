// `server backup <file>`: a consistent copy of the live SQLite database.
#pragma once

#include "server/admin/command.hpp"

namespace norvel::server::admin {

CommandGroup backupCommand();

}  // namespace norvel::server::admin
