// The process logger: one line per message on standard error, prefixed with the local date and
// time as "2025/03/01 09:30:00 ".
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace norvel {

// Writes one line (a newline is added unless the message ends with one) in a single write, so
// lines from concurrent threads never interleave.
void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace norvel
