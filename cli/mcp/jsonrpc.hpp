// JSON-RPC 2.0 framing: one message per line, classified into requests, notifications and
// responses, and the lines that answer them. Pure functions; safe from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel::mcp {

struct Incoming {
  enum class Kind { kRequest, kNotification, kResponse };
  Kind kind = Kind::kRequest;
  boost::json::value id;  // a string or an integer for requests and responses; null otherwise
  std::string method;
  boost::json::object params;  // empty when the message has none
  // Responses only: the result, or the error's message when the peer answered with an error.
  boost::json::value result;
  std::optional<std::string> errorMessage;
};

// The largest line taken from the client: a message with a large rich-message spec fits many
// times over, and a runaway client cannot make the program hold more than this per line.
inline constexpr size_t kMaxMessageBytes = 8 * 1024 * 1024;

// Parses one line; a failure is a parse error.
Result<boost::json::value> parseLine(std::string_view line);

// Checks one message (a line's value, or an element of a batch). Failures carry their RPC code;
// `replyID` receives the id to answer them with (null when the message has no usable id).
Result<Incoming> classifyMessage(const boost::json::value& message, boost::json::value& replyID);

// A result and an error response.
boost::json::object resultResponse(const boost::json::value& id, boost::json::value result);
boost::json::object errorResponse(const boost::json::value& id, const Error& error);

}  // namespace norvel::mcp
