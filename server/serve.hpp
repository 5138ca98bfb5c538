// The server's own work, when it is started without arguments: it reads its settings from the
// environment, opens the store, wires the handlers and serves HTTP until the listener fails.
// There is no signal handling.
#pragma once

namespace norvel::server {

// Returns when serving ends normally (closing the store). A failure at start-up, or of the
// listener, logs one line and ends the process with status 1.
void serve();

}  // namespace norvel::server
