// The files of the browser client (web/), compiled into the program by a generated source.
// Read-only data with static lifetime: safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace norvel::web {

struct Asset {
  std::string_view path;         // as requested: "/" and the file's path below web/
  std::string_view contentType;  // media type, with a charset for text
  std::string_view etag;         // strong entity tag of the bytes, quotes included
  std::string_view bytes;
};

// Every embedded file, sorted by path.
std::span<const Asset> assets();

}  // namespace norvel::web
