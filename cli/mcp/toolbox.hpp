// What norvel-mcp offers a model: the tools, the catalog prompt (as a prompt and as a resource),
// and how their results look on the wire for the protocol revision in use.
//
// Thread-safe after construction: calls run concurrently on the session's workers. Each call
// reads the configuration afresh (account.hpp).
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mcp/account.hpp"
#include "cli/mcp/arguments.hpp"
#include "cli/mcp/event_source.hpp"
#include "cli/mcp/file_roots.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace norvel::mcp {

// A tool's work: the structured result, or the failure shown to the model.
using ToolRun = std::function<Result<boost::json::object>(
    const Context& context, const Account& account, const Arguments& arguments)>;

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  boost::json::object inputSchema;   // closed: its properties are the only arguments taken
  boost::json::object outputSchema;  // the shape of the structured result
  boost::json::object annotations;   // hints: read-only, destructive, idempotent
  ToolRun run;
};

// What narrows the tools that send: where attached files may come from, and who may be
// written to.
struct SendLimits {
  FileRoots& roots;  // must outlive the tools
  bool toMasterOnly = false;
};

// Every tool, in the order they are listed; wait_for_message reads the live events through
// `openEvents` and is left out without it.
std::vector<Tool> makeTools(EventSourceOpener openEvents, SendLimits limits);

class Toolbox {
 public:
  Toolbox(AccountOptions accountOptions, std::vector<Tool> tools);

  boost::json::object listTools(std::string_view protocolVersion) const;
  // Protocol failures (no such tool, malformed params) are errors with their RPC code; a
  // failing tool, including the server refusing, is a result marked isError.
  Result<boost::json::object> callTool(const Context& context, const boost::json::object& params,
                                       std::string_view protocolVersion) const;

  boost::json::object listPrompts() const;
  Result<boost::json::object> getPrompt(const Context& context,
                                        const boost::json::object& params) const;
  boost::json::object listResources() const;
  Result<boost::json::object> readResource(const Context& context,
                                           const boost::json::object& params) const;

 private:
  // The catalog prompt text from the server.
  Result<std::string> catalogPrompt(const Context& context) const;

  AccountOptions accountOptions_;
  std::vector<Tool> tools_;
};

}  // namespace norvel::mcp
