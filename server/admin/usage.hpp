// The usage of `server`, and the two ways a command reports a failure.
#pragma once

#include <ostream>
#include <string_view>

#include "server/admin/command.hpp"

namespace norvel::server::admin {

// How to call `server`: its commands, then every setting with its default and meaning (the
// table the README shows).
void writeUsage(std::ostream& out);

// "server: <problem>" and the usage on standard error; returns kExitUsage.
int usageError(Streams& io, std::string_view problem);

// "server: <problem>" on standard error; returns kExitFailure.
int failure(Streams& io, std::string_view problem);

}  // namespace norvel::server::admin
