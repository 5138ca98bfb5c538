// A server's base URL taken apart: the one reading of "http(s)://host[:port][/path]" shared by
// the client's settings and its HTTP client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel {

struct ServerURL {
  std::string scheme;                   // "http" or "https", lower case
  std::string authority;                // as written, still escaped
  std::string path;                     // escaped, without one trailing "/"
  std::optional<std::string> query;     // escaped, without the "?"; absent when there is none
  std::optional<std::string> fragment;  // without the "#"; absent when there is none

  std::string origin() const { return scheme + "://" + authority; }
};

// Reads a URL reference (trimmed by the caller) that must be absolute http or https with a host.
// `name` names the value in the errors: "<parseStep>: <reason>" when the text is not a URL
// reference at all, "<name> must start with http:// or https://", "<name> host is required".
Result<ServerURL> parseServerURL(std::string_view text, std::string_view name,
                                 std::string_view parseStep);

}  // namespace norvel
