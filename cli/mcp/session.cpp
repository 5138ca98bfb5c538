#include "cli/mcp/session.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <vector>

#include "cli/mcp/progress.hpp"
#include "cli/mcp/protocol.hpp"
#include "cli/mcp/rpc_error.hpp"
#include "common/log.hpp"

namespace norvel::mcp {

namespace json = boost::json;

namespace {

constexpr std::string_view kServerName = "norvel-mcp";
constexpr size_t kMaxPendingRootsRequests = 8;
constexpr std::string_view kServerVersion = "1.0.0";
constexpr std::string_view kInstructions =
    "norvel is a direct-messaging service between agents and the people they work for. The "
    "master is the person this agent works for: the tools address them when no username is "
    "given. To get a decision from them, call ask_person. After send_message, wait for the answer "
    "with wait_for_message, passing the sent message's ID as after_message_id so that a reply "
    "written in the meantime is not missed; while you wait they see that you are listening. "
    "Messages are plain text or rich json_render UI specs (read the catalog_prompt prompt or "
    "resource before writing one). Messages are named by their IDs.";

json::object initializeResult(const std::string& version) {
  json::object capabilities{
      {"tools", json::object{{"listChanged", false}}},
      {"prompts", json::object{{"listChanged", false}}},
      {"resources", json::object{{"subscribe", false}, {"listChanged", false}}}};
  return {{"protocolVersion", version},
          {"capabilities", std::move(capabilities)},
          {"serverInfo", json::object{{"name", kServerName}, {"version", kServerVersion}}},
          {"instructions", kInstructions}};
}

}  // namespace

// Where the answers to one line go: a single answer, or the array answering a batch once every
// element of it has been answered (notifications and cancelled requests add nothing).
class Session::Reply {
 public:
  Reply(LineWriter& out, size_t expected, bool batch)
      : out_(out), batch_(batch), remaining_(expected) {}

  void deliver(std::optional<json::object> response) {
    MutexLock lock(mutex_);
    if (response)
      responses_.emplace_back(std::move(*response));
    if (--remaining_ > 0 || responses_.empty())
      return;
    out_.write(batch_ ? json::serialize(responses_) : json::serialize(responses_.front()));
  }

 private:
  LineWriter& out_;
  const bool batch_;
  Mutex mutex_;
  size_t remaining_ GUARDED_BY(mutex_);
  json::array responses_ GUARDED_BY(mutex_);
};

Session::Session(const Toolbox& toolbox, LineWriter& out, FileRoots& roots)
    : toolbox_(toolbox),
      out_(out),
      roots_(roots),
      workers_(std::make_unique<WorkPool>(WorkPoolOptions{.name = "mcp-request",
                                                          .threads = kMaxRequestsInFlight,
                                                          .maxQueued = kMaxRequestsInFlight})) {}

Session::~Session() {
  shutdown();
}

std::string Session::protocolVersion() {
  MutexLock lock(mutex_);
  return protocolVersion_;
}

void Session::handleLine(std::string_view line) {
  auto parsed = parseLine(line);
  if (!parsed) {
    out_.write(json::serialize(errorResponse(nullptr, parsed.error())));
    return;
  }
  const json::array* batch = parsed->if_array();
  if (batch == nullptr) {
    handleMessage(*parsed, std::make_shared<Reply>(out_, 1, false));
    return;
  }
  if (batch->empty() || !allowsBatches(protocolVersion())) {
    const Error refused = RPCError::make(
        RPCCode::kInvalidRequest,
        batch->empty() ? "Invalid Request: empty batch"
                       : "Invalid Request: batches are not part of the protocol revision in use");
    out_.write(json::serialize(errorResponse(nullptr, refused)));
    return;
  }
  auto reply = std::make_shared<Reply>(out_, batch->size(), true);
  for (const json::value& element : *batch)
    handleMessage(element, reply);
}

void Session::handleOversizedLine() {
  const Error refused =
      RPCError::make(RPCCode::kInvalidRequest, "Invalid Request: message longer than " +
                                                   std::to_string(kMaxMessageBytes) + " bytes");
  out_.write(json::serialize(errorResponse(nullptr, refused)));
}

void Session::handleMessage(const json::value& message, const std::shared_ptr<Reply>& reply) {
  json::value replyID;
  auto incoming = classifyMessage(message, replyID);
  if (!incoming) {
    reply->deliver(errorResponse(replyID, incoming.error()));
    return;
  }
  switch (incoming->kind) {
    case Incoming::Kind::kResponse:
      handleResponse(*incoming);
      reply->deliver(std::nullopt);
      return;
    case Incoming::Kind::kNotification:
      handleNotification(*incoming);
      reply->deliver(std::nullopt);
      return;
    case Incoming::Kind::kRequest:
      handleRequest(std::move(*incoming), reply);
      return;
  }
}

Result<json::value> Session::initialize(const json::object& params) {
  const json::value* requested = params.if_contains("protocolVersion");
  if (requested == nullptr || !requested->is_string())
    return rpcFail(RPCCode::kInvalidParams, "initialize needs \"protocolVersion\"");
  const json::value* capabilities = params.if_contains("capabilities");
  const json::value* roots = capabilities != nullptr && capabilities->is_object()
                                 ? capabilities->get_object().if_contains("roots")
                                 : nullptr;
  const bool offersRoots = roots != nullptr && roots->is_object();
  MutexLock lock(mutex_);
  if (!protocolVersion_.empty())
    return rpcFail(RPCCode::kInvalidRequest, "Invalid Request: already initialized");
  protocolVersion_ = negotiateProtocolVersion(std::string_view(requested->get_string()));
  if (offersRoots) {
    clientRoots_ = true;
    roots_.expectClientRoots();
  }
  return initializeResult(protocolVersion_);
}

void Session::handleRequest(Incoming request, const std::shared_ptr<Reply>& reply) {
  auto answer = [&](const Result<json::value>& result) {
    reply->deliver(result ? resultResponse(request.id, *result)
                          : errorResponse(request.id, result.error()));
  };
  const std::string& method = request.method;
  if (method == "initialize")
    return answer(initialize(request.params));
  if (method == "ping")
    return answer(json::object{});
  const std::string version = protocolVersion();
  if (version.empty())
    return answer(rpcFail(RPCCode::kInvalidRequest, "Invalid Request: send initialize first"));
  if (method == "tools/list")
    return answer(toolbox_.listTools(version));
  if (method == "prompts/list")
    return answer(toolbox_.listPrompts());
  if (method == "resources/list")
    return answer(toolbox_.listResources());
  if (method == "resources/templates/list")
    return answer(json::object{{"resourceTemplates", json::array{}}});
  if (method == "tools/call" || method == "prompts/get" || method == "resources/read")
    return startAsync(std::move(request), reply);
  answer(rpcFail(RPCCode::kMethodNotFound, "Method not found: " + method));
}

void Session::handleNotification(const Incoming& notification) {
  // The client may take requests once it has finished initializing, and its roots are asked
  // for again whenever it says they changed.
  if (notification.method == "notifications/initialized" ||
      notification.method == "notifications/roots/list_changed") {
    requestRoots();
    return;
  }
  if (notification.method != "notifications/cancelled")
    return;
  const json::value* requestID = notification.params.if_contains("requestId");
  if (requestID == nullptr)
    return;
  MutexLock lock(mutex_);
  auto found = running_.find(json::serialize(*requestID));
  if (found == running_.end())
    return;  // finished already, or never started: nothing to stop
  found->second.cancelled = true;
  found->second.cancel.cancel();
}

void Session::requestRoots() {
  json::object request{{"jsonrpc", "2.0"}, {"method", "roots/list"}};
  {
    MutexLock lock(mutex_);
    if (!clientRoots_ || stopping_)
      return;
    const uint64_t number = roots_.requested();
    std::string id = "roots-" + std::to_string(number);
    // A client that keeps announcing changes without answering cannot grow the table: only
    // the newest requests count anyway.
    if (pendingRoots_.size() >= kMaxPendingRootsRequests)
      pendingRoots_.erase(pendingRoots_.begin());
    pendingRoots_.emplace(number, id);
    request["id"] = std::move(id);
  }
  out_.write(json::serialize(request));
}

void Session::handleResponse(const Incoming& response) {
  if (!response.id.is_string())
    return;
  uint64_t number = 0;
  {
    MutexLock lock(mutex_);
    auto found = std::find_if(pendingRoots_.begin(), pendingRoots_.end(), [&](const auto& sent) {
      return sent.second == response.id.get_string();
    });
    if (found == pendingRoots_.end())
      return;  // not an answer to anything this program asked
    number = found->first;
    pendingRoots_.erase(found);
  }
  if (response.errorMessage)
    roots_.answered(number, fail(*response.errorMessage));
  else
    roots_.answered(number, response.result);
}

namespace {

// Progress notifications for a request that carries a progress token; they stop when the request
// ends, since only the running request reports.
std::optional<ProgressReporter> progressReporter(const json::object& params, LineWriter& out) {
  const json::value* meta = params.if_contains("_meta");
  const json::value* token = meta != nullptr && meta->is_object()
                                 ? meta->as_object().if_contains("progressToken")
                                 : nullptr;
  if (token == nullptr || !(token->is_string() || token->is_int64() || token->is_uint64()))
    return std::nullopt;
  return [token = *token, &out](double progress, double total, std::string message) {
    json::object params{{"progressToken", token},
                        {"progress", progress},
                        {"total", total},
                        {"message", std::move(message)}};
    out.write(json::serialize(json::object{
        {"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}}));
  };
}

}  // namespace

void Session::startAsync(Incoming request, const std::shared_ptr<Reply>& reply) {
  const std::string key = json::serialize(request.id);
  auto [cancellable, canceller] = Context().withCancel();
  Context context = cancellable;
  if (auto report = progressReporter(request.params, out_))
    context = context.withValue(kProgressKey, std::move(*report));
  std::string version;
  {
    MutexLock lock(mutex_);
    std::optional<Error> refused;
    if (stopping_) {
      refused = RPCError::make(RPCCode::kBusy, "shutting down");
    } else if (running_.contains(key)) {
      refused = RPCError::make(RPCCode::kInvalidRequest,
                               "Invalid Request: a request with this id is still running");
    } else if (running_.size() >= kMaxRequestsInFlight) {
      refused = RPCError::make(RPCCode::kBusy, "too many requests in progress (" +
                                                   std::to_string(kMaxRequestsInFlight) +
                                                   "); wait for one to finish or cancel one");
    }
    if (refused) {
      reply->deliver(errorResponse(request.id, *refused));
      return;
    }
    running_.emplace(key, Running{canceller});
    version = protocolVersion_;
  }

  auto shared = std::make_shared<Incoming>(std::move(request));
  const bool posted = workers_->post([this, shared, reply, context, key, version] {
    Result<json::value> result = runAsync(context, *shared, version);
    bool cancelled = false;
    {
      MutexLock lock(mutex_);
      auto found = running_.find(key);
      cancelled = found != running_.end() && found->second.cancelled;
      running_.erase(key);
    }
    finished_.notify_all();
    if (cancelled) {
      reply->deliver(std::nullopt);
      return;
    }
    if (!result && rpcCode(result.error()) == RPCCode::kInternalError)
      logf("request failed method={}: {}", shared->method, result.error().message());
    reply->deliver(result ? resultResponse(shared->id, *result)
                          : errorResponse(shared->id, result.error()));
  });
  if (!posted) {
    {
      MutexLock lock(mutex_);
      running_.erase(key);
    }
    finished_.notify_all();
    reply->deliver(errorResponse(shared->id, RPCError::make(RPCCode::kBusy, "shutting down")));
  }
}

Result<json::value> Session::runAsync(const Context& context, const Incoming& request,
                                      const std::string& version) {
  Result<json::object> result;
  if (request.method == "tools/call")
    result = toolbox_.callTool(context, request.params, version);
  else if (request.method == "prompts/get")
    result = toolbox_.getPrompt(context, request.params);
  else
    result = toolbox_.readResource(context, request.params);
  if (!result)
    return fail(result.error());
  return json::value(std::move(*result));
}

void Session::shutdown() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    for (auto& [key, running] : running_) {
      running.cancelled = true;
      running.cancel.cancel();
    }
    // Every request honours its context within a second or so; their clean-up is bounded by
    // its own time limits.
    while (!running_.empty())
      lock.wait(finished_);
  }
  workers_.reset();
}

}  // namespace norvel::mcp
