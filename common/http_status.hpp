// The standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace norvel {

// "Not Found" for 404; "" for a code without a standard phrase.
std::string_view httpStatusText(int status);

}  // namespace norvel
