// `server uploads import`: copies the files of the upload directory into PostgreSQL, for a
// deployment that moves to UPLOAD_STORE=postgres.
#pragma once

#include "server/admin/command.hpp"

namespace norvel::server::admin {

CommandGroup uploadsCommands();

}  // namespace norvel::server::admin
