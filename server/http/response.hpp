// One HTTP response: a status, header fields, and either a whole body or a stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/http/headers.hpp"
#include "server/http/stream.hpp"

namespace norvel::http {

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is streamed from this source (chunked) instead of `body`.
  std::shared_ptr<StreamSource> stream;
};

}  // namespace norvel::http
