// One HTTP response: a status, header fields, and either a whole body or a stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/http/headers.hpp"
#include "server/http/stream.hpp"

namespace norvel::http {

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is streamed from this source instead of `body`: chunked, or unframed when
  // `headers` give its Content-Length (the source then gives exactly that many bytes, or fewer
  // when it fails, which closes the connection; a HEAD request never pulls).
  std::shared_ptr<StreamSource> stream;
  // Why an answer of 500 or above failed: logged by the network layer with the request line,
  // never sent. Must hold no secret (token, password, DSN).
  std::optional<Error> cause;
};

}  // namespace norvel::http
