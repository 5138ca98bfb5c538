// What the server process's own threads have spent, read from /proc.
#pragma once

#include <sys/types.h>

namespace norvel::testing {

// CPU time (clock ticks) spent so far by the server's password-hashing threads.
long bcryptTicks(pid_t pid);

}  // namespace norvel::testing
