// ask_person: one call that puts a question to a person as an approval card with answer
// buttons and waits for the answer.
#pragma once

#include "cli/mcp/event_source.hpp"
#include "cli/mcp/toolbox.hpp"

namespace norvel::mcp {

Tool askPersonTool(EventSourceOpener openEvents, SendLimits limits);

}  // namespace norvel::mcp
