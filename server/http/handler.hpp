// A handler answers one whole request; middleware wraps a handler in another.
#pragma once

#include <functional>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace norvel::http {

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace norvel::http
