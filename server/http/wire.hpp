// The bytes of a response head, written by hand: the status line, the handler's fields with
// line breaks neutralised, and the framing fields the connection owns.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/http/response.hpp"

namespace norvel::http {

struct HeadOptions {
  bool keepAlive = true;
  bool chunked = false;  // a streamed body: "Transfer-Encoding: chunked" instead of a length
};

std::string serializeHead(const Response& response, const HeadOptions& options);

// 1xx, 204 and 304 answers carry no body.
bool statusAllowsBody(int status);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string formatHTTPDate(std::chrono::system_clock::time_point time);

}  // namespace norvel::http
