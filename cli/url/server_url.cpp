#include "cli/url/server_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/text.hpp"

namespace norvel {

Result<ServerURL> parseServerURL(std::string_view text, std::string_view name,
                                 std::string_view parseStep) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed)
    return fail(std::string(parseStep) + ": " + parsed.error().message());
  const boost::urls::url_view url = *parsed;
  ServerURL result;
  result.scheme = toLowerASCII(url.scheme());
  if (result.scheme != "http" && result.scheme != "https")
    return fail(std::string(name) + " must start with http:// or https://");
  if (trimSpace(url.encoded_host_and_port()).empty())
    return fail(std::string(name) + " host is required");
  result.authority = std::string(url.encoded_authority());
  std::string_view path = url.encoded_path();
  if (path.ends_with('/'))
    path.remove_suffix(1);
  result.path = std::string(path);
  if (url.has_query())
    result.query = std::string(url.encoded_query());
  if (url.has_fragment())
    result.fragment = std::string(url.encoded_fragment());
  return result;
}

}  // namespace norvel
