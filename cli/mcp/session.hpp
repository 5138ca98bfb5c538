// One client's conversation with norvel-mcp: the lifecycle (initialize first), the methods, and
// the requests in progress, and the one request it sends the client itself (roots/list).
//
// The reader thread hands every line to handleLine and never waits for a tool: quick methods are
// answered at once and tool calls, prompts and resources run on a bounded set of workers, so a
// long wait_for_message never holds up a cancellation or another request. A request cancelled by
// the client (or by shutdown) is told through its context and gets no answer.
#pragma once

#include <boost/json/value.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "cli/mcp/file_roots.hpp"
#include "cli/mcp/jsonrpc.hpp"
#include "cli/mcp/line_io.hpp"
#include "cli/mcp/toolbox.hpp"
#include "common/context.hpp"
#include "common/mutex.hpp"
#include "common/work_pool.hpp"

namespace norvel::mcp {

// Requests running at once; one more is refused with an error rather than queued, so a client
// that floods the program learns of it at once.
inline constexpr unsigned kMaxRequestsInFlight = 16;

class Session {
 public:
  // `toolbox`, `out` and `roots` must outlive the session; the session tells `roots` what the
  // client offers.
  Session(const Toolbox& toolbox, LineWriter& out, FileRoots& roots);
  ~Session();  // shutdown()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Called from the reader thread only.
  void handleLine(std::string_view line);
  // A line longer than the limit arrived; it was not read.
  void handleOversizedLine();

  // Cancels every request in progress and waits until all have finished (their own clean-up,
  // such as ending a watcher session, included). Idempotent.
  void shutdown();

 private:
  class Reply;
  struct Running {
    Canceller cancel;
    bool cancelled = false;
  };

  void handleMessage(const boost::json::value& message, const std::shared_ptr<Reply>& reply);
  void handleRequest(Incoming request, const std::shared_ptr<Reply>& reply);
  void handleNotification(const Incoming& notification);
  void handleResponse(const Incoming& response);
  // Asks a client that offers roots for them.
  void requestRoots();
  Result<boost::json::value> initialize(const boost::json::object& params);
  // Runs the method on a worker; answers an error at once when none is free.
  void startAsync(Incoming request, const std::shared_ptr<Reply>& reply);
  Result<boost::json::value> runAsync(const Context& context, const Incoming& request,
                                      const std::string& version);
  std::string protocolVersion();

  const Toolbox& toolbox_;
  LineWriter& out_;
  FileRoots& roots_;

  Mutex mutex_;
  std::condition_variable finished_;
  std::string protocolVersion_ GUARDED_BY(mutex_);  // empty until initialize
  // By the request's id as JSON text.
  std::map<std::string, Running> running_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool clientRoots_ GUARDED_BY(mutex_) = false;  // the client offers roots
  // roots/list requests sent: number to id.
  std::map<uint64_t, std::string> pendingRoots_ GUARDED_BY(mutex_);

  // Not guarded (it is thread-safe), and last: its threads go before the state they use.
  std::unique_ptr<WorkPool> workers_;
};

}  // namespace norvel::mcp
