/*
 * Routes a request by its cleaned path: serve first redirects a path that is not in canonical
 * form, then asks match for a handler, and falls back to a plain 404. Exact patterns are tried
 * before subtrees. Match holds pointers into the two tables, so registration must not run while
 * requests are served.
 */
#include "server/http/serve_mux.hpp"

#include <algorithm>

#include "common/http_status.hpp"
#include "server/http/path.hpp"

namespace norvel::http {

void ServeMux::handle(std::string_view pattern, Handler handler) {
  if (pattern.ends_with('/')) {
    std::erase_if(subtrees_, [&](const auto& entry) { return entry.first == pattern; });
    subtrees_.emplace_back(std::string(pattern), std::move(handler));
    // With the longest pattern first, the first prefix hit in match is the most specific:
    // "/api/users/" is tried before "/api/", and "/" last.
    std::stable_sort(subtrees_.begin(), subtrees_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  } else {
    exact_.insert_or_assign(std::string(pattern), std::move(handler));
  }
}

ServeMux::Match ServeMux::match(std::string_view path) const {
  if (const auto found = exact_.find(path); found != exact_.end())
    return {&found->first, &found->second};
  // A subtree pattern is also an exact match for its own root.
  for (const auto& [pattern, handler] : subtrees_) {
    if (path.starts_with(pattern))
      return {&pattern, &handler};
  }
  return {};
}

bool ServeMux::shouldAddSlash(std::string_view path) const {
  if (path.empty() || path.ends_with('/') || exact_.contains(path))
    return false;
  // "/docs" is redirected when "/docs/" itself is registered; a pattern such as "/docs/img/" alone
  // does not count.
  const std::string withSlash = std::string(path) + "/";
  return std::any_of(subtrees_.begin(), subtrees_.end(),
                     [&](const auto& entry) { return entry.first == withSlash; });
}

Response ServeMux::serve(Request& request) const {
  const std::string path = canonicalRequestPath(request.path);
  const auto withQuery = [&](std::string location) {
    // The path was decoded and must be escaped again, while the raw query is still escaped and is
    // appended as it came.
    location = escapePath(location);
    if (!request.rawQuery.empty())
      location += "?" + request.rawQuery;
    return location;
  };
  // Checked before the comparison below, so "//docs" reaches "/docs/" in one redirect instead of
  // two.
  if (shouldAddSlash(path))
    return redirect(request, withQuery(path + "/"), 301);
  if (path != request.path)
    return redirect(request, withQuery(path), 301);
  if (const Match found = match(path); found.handler != nullptr) {
    // Set before the call so that the handler can already read it.
    request.routePattern = *found.pattern;
    return (*found.handler)(request);
  }
  return notFoundText();
}

Response notFoundText() {
  Response response;
  response.status = 404;
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.body = "404 page not found\n";
  return response;
}

Response redirect(const Request& request, std::string_view location, int status) {
  Response response;
  response.status = status;
  response.headers.set("Location", location);
  if (request.method == "GET" || request.method == "HEAD") {
    response.headers.set("Content-Type", "text/html; charset=utf-8");
  }
  if (request.method == "GET") {
    // The location sits inside a quoted attribute, so its quotes need escaping too.
    response.body = "<a href=\"" + escapeHTML(location) + "\">" +
                    std::string(httpStatusText(status)) + "</a>.\n\n";
  }
  return response;
}

}  // namespace norvel::http
