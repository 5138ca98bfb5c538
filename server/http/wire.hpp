// The bytes of a response head, written by hand: the status line, the handler's fields with
// line breaks neutralised, and the framing fields the connection owns.
#pragma once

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

}  // namespace norvel::http
