/*
 * Fills a Request's path and query fields from its target through Boost.URL and looks up query
 * parameters on demand. Request::query parses the stored raw query afresh on each call, so nothing
 * needs refreshing when rawQuery changes.
 */
#include "server/http/request.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace norvel::http {

std::optional<std::string> Request::query(std::string_view name) const {
  if (rawQuery.empty())
    return std::nullopt;
  const std::string reference = "?" + rawQuery;  // the parsed view points into it
  auto parsed = boost::urls::parse_relative_ref(reference);
  if (!parsed)
    return std::nullopt;
  for (const auto& param : parsed->params()) {
    // The first match wins: "a=1&a=2" gives "1". A bare "a" without "=" counts as present and
    // gives "".
    if (param.key == name)
      return std::string(param.has_value ? param.value : std::string());
  }
  return std::nullopt;
}

bool parseTarget(std::string_view target, Request& request) {
  boost::system::result<boost::urls::url_view> parsed;
  if (target.starts_with('/')) {
    parsed = boost::urls::parse_origin_form(target);
  } else {
    parsed = boost::urls::parse_absolute_uri(target);
  }
  // Fields are assigned after this check, so a refused target leaves the request unchanged.
  if (!parsed)
    return false;
  const boost::urls::url_view& url = *parsed;
  request.rawPath = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  request.path = url.path().empty() ? "/" : std::string(url.path());
  request.rawQuery = url.has_query() ? std::string(url.encoded_query()) : std::string();
  return true;
}

}  // namespace norvel::http
