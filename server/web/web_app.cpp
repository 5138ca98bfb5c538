#include "server/web/web_app.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "server/http/serve_mux.hpp"
#include "server/web/assets.hpp"

namespace norvel::web {

namespace {

constexpr std::string_view kPagePath = "/index.html";

// Images may come from anywhere over https (avatars and pictures in rich messages), from this
// origin (uploads) and from data or blob URLs (previews); everything else only from this origin.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; "
    "connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

const Asset* findAsset(std::string_view path) {
  const auto all = assets();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const Asset& asset) { return asset.path == path; });
  return found == all.end() ? nullptr : &*found;
}

// Whether an If-None-Match list names this entity tag (weak comparison, as for GET).
bool etagListMatches(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view tag = trimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (tag == "*")
      return true;
    if (tag.starts_with("W/"))
      tag.remove_prefix(2);
    if (tag == etag)
      return true;
  }
  return false;
}

http::Response answer(const http::Request& request, const Asset& asset) {
  http::Response response;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.headers.set("Allow", "GET, HEAD");
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.body = "405 method not allowed\n";
    return response;
  }
  response.headers.set("Content-Security-Policy", kContentSecurityPolicy);
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.headers.set("Referrer-Policy", "no-referrer");
  response.headers.set("Cache-Control", "no-cache");
  response.headers.set("ETag", asset.etag);
  if (const auto condition = request.headers.get("If-None-Match");
      condition && etagListMatches(*condition, asset.etag)) {
    response.status = 304;
    return response;
  }
  response.headers.set("Content-Type", asset.contentType);
  response.body = std::string(asset.bytes);
  return response;
}

}  // namespace

http::Response serveAppPage(const http::Request& request) {
  const Asset* page = findAsset(kPagePath);
  return page ? answer(request, *page) : http::notFoundText();
}

http::Response serveAppFile(const http::Request& request) {
  // The page is served at its addresses only, never under its file name.
  const Asset* asset = request.path == kPagePath ? nullptr : findAsset(request.path);
  return asset ? answer(request, *asset) : http::notFoundText();
}

}  // namespace norvel::web
