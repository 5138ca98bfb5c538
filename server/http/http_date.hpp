// HTTP dates: written in the preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"), read in any of
// the three forms clients still send.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvel::http {

std::string formatHTTPDate(std::chrono::system_clock::time_point time);

// The IMF-fixdate, RFC 850 or asctime form, to the second; nullopt for anything else.
std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view text);

}  // namespace norvel::http
