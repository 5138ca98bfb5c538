// wait_for_message: blocks until the other side of a conversation writes, while a registered
// watcher session shows them that the agent is listening.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/mcp/event_source.hpp"
#include "cli/mcp/reply_waiter.hpp"
#include "cli/mcp/toolbox.hpp"

namespace norvel::mcp {

Tool waitForMessageTool(EventSourceOpener openEvents);

// What both waiting tools (this one and ask_person) take: whom to wait for (default: the
// master), for how long, and the message after which replies count.
struct WaitArguments {
  std::string with;
  int64_t timeoutSeconds = kDefaultWaitSeconds;
  std::optional<std::string> afterMessageID;  // none when absent or blank
};
Result<WaitArguments> readWaitArguments(const Arguments& arguments, const Account& account);

// The schema of "timeout_seconds".
boost::json::object waitTimeoutSchema();

}  // namespace norvel::mcp
