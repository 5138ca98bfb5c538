#include "cli/mcp/jsonrpc.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cli/mcp/rpc_error.hpp"

namespace norvel::mcp {

namespace json = boost::json;

namespace {

// Rich-message specs nest deeper than the parser's default allows.
constexpr size_t kMaxDepth = 128;

bool usableID(const json::value& id) {
  return id.is_string() || id.is_int64() || id.is_uint64();
}

}  // namespace

Result<json::value> parseLine(std::string_view line) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  std::error_code error;
  json::value message = json::parse(line, error, {}, options);
  if (error)
    return rpcFail(RPCCode::kParseError, "Parse error: " + error.message());
  return message;
}

Result<Incoming> classifyMessage(const json::value& message, json::value& replyID) {
  replyID = nullptr;
  const json::object* object = message.if_object();
  if (object == nullptr)
    return rpcFail(RPCCode::kInvalidRequest, "Invalid Request: a message must be a JSON object");
  const json::value* id = object->if_contains("id");
  if (id != nullptr && usableID(*id))
    replyID = *id;
  const json::value* version = object->if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0")
    return rpcFail(RPCCode::kInvalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"");

  Incoming incoming;
  const json::value* method = object->if_contains("method");
  if (method == nullptr) {
    if (id != nullptr && (object->contains("result") || object->contains("error"))) {
      incoming.kind = Incoming::Kind::kResponse;
      incoming.id = *id;
      if (const json::value* error = object->if_contains("error")) {
        const json::value* message =
            error->is_object() ? error->get_object().if_contains("message") : nullptr;
        incoming.errorMessage = message != nullptr && message->is_string()
                                    ? std::string(message->get_string())
                                    : json::serialize(*error);
      } else {
        incoming.result = object->at("result");
      }
      return incoming;
    }
    return rpcFail(RPCCode::kInvalidRequest, "Invalid Request: \"method\" is required");
  }
  if (!method->is_string())
    return rpcFail(RPCCode::kInvalidRequest, "Invalid Request: \"method\" must be a string");
  if (id != nullptr && !usableID(*id))
    return rpcFail(RPCCode::kInvalidRequest,
                   "Invalid Request: \"id\" must be a string or an integer");
  incoming.kind = id != nullptr ? Incoming::Kind::kRequest : Incoming::Kind::kNotification;
  if (id != nullptr)
    incoming.id = *id;
  incoming.method = std::string(method->get_string());
  if (const json::value* params = object->if_contains("params")) {
    if (const json::object* fields = params->if_object()) {
      incoming.params = *fields;
    } else if (!params->is_null()) {
      return rpcFail(RPCCode::kInvalidRequest, "Invalid Request: \"params\" must be an object");
    }
  }
  return incoming;
}

json::object resultResponse(const json::value& id, json::value result) {
  json::object response;
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["result"] = std::move(result);
  return response;
}

json::object errorResponse(const json::value& id, const Error& error) {
  json::object detail;
  detail["code"] = static_cast<int>(rpcCode(error));
  detail["message"] = error.message();
  json::object response;
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["error"] = std::move(detail);
  return response;
}

}  // namespace norvel::mcp
