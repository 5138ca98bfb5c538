// JSON Schema pieces for the tools' inputs and structured results. Only keywords that mean the
// same in draft-07 and 2020-12 are used, so clients of either dialect read them alike.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace norvel::mcp::schema {

boost::json::object string(std::string_view description = {});
boost::json::object boolean(std::string_view description = {});
boost::json::object integer(int64_t min, int64_t max, std::string_view description = {});
boost::json::object list(boost::json::object items, std::string_view description = {});
// A string that is one of `values`.
boost::json::object oneOf(std::initializer_list<std::string_view> values,
                          std::string_view description = {});
// The schema, or null.
boost::json::object nullable(boost::json::object schema);
// An object with these members; `closed` refuses members not listed (tool inputs are closed).
boost::json::object object(boost::json::object properties,
                           std::initializer_list<std::string_view> required = {},
                           bool closed = false);

// The server's records as the tools return them.
boost::json::object user();
boost::json::object message();
boost::json::object messageDetails();  // a message with its sender
boost::json::object reaction();
boost::json::object conversationSummary();

}  // namespace norvel::mcp::schema
