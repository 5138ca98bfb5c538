// URL path helpers: lexical cleaning and percent-escaping.
#pragma once

#include <string>
#include <string_view>

namespace norvel::http {

// The shortest equivalent path: repeated slashes collapsed, "." removed, ".." resolved
// lexically (never above the root); "" becomes ".".
std::string cleanPath(std::string_view path);

// A request path in canonical form: rooted, cleaned, with a final "/" kept.
std::string canonicalRequestPath(std::string_view path);

// Percent-escapes a decoded path for a Location field: unreserved characters and
// "$&+,/:;=@" stay, everything else becomes %XX.
std::string escapePath(std::string_view path);

// "&", "'", "<", ">" and '"' as HTML entities.
std::string escapeHTML(std::string_view text);

}  // namespace norvel::http
