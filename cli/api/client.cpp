#include "cli/api/client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "cli/api/http_transport.hpp"
#include "cli/api/validation.hpp"
#include "cli/url/server_url.hpp"
#include "common/json/scan.hpp"
#include "common/text.hpp"

namespace norvel::api {

namespace {

// The first JSON value of the text (later text is ignored), or an error.
Result<std::string_view> firstValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && json::isSpace(text[start]))
    ++start;
  if (start == text.size())
    return fail("EOF");
  auto end = json::scanValue(text, start);
  if (!end)
    return fail(end.error());
  return text.substr(start, *end - start);
}

// The server's {"error": message} envelope; nothing when the body is not one.
std::optional<std::string> errorMessage(std::string_view body) {
  auto value = firstValue(body);
  if (!value)
    return std::nullopt;
  std::string message;
  json::Fields fields;
  fields.text("error", message);
  const std::string_view kind = json::kindOf(*value);
  if (kind != "object" && kind != "null")
    return std::nullopt;
  if (!fields.decodeObject(*value, {.allowUnknownFields = true}))
    return std::nullopt;
  return message;
}

}  // namespace

Client::Client() : http_(std::make_shared<HTTPTransport>()) {}

Result<void> Client::setServerURL(std::string_view serverURL) {
  const std::string_view text = trimSpace(serverURL);
  if (text.empty())
    return fail("server URL is required");
  if (hasControlCharacters(text))
    return fail("server URL must not contain control characters");
  auto url = parseServerURL(text, "server URL", "parse server URL");
  if (!url)
    return fail(url.error());
  if (url->query && !url->query->empty())
    return fail("server URL must not contain a query string");
  if (url->fragment && !url->fragment->empty())
    return fail("server URL must not contain a fragment");
  origin_ = url->origin();
  basePath_ = std::move(url->path);
  baseURL_ = origin_ + basePath_;
  return {};
}

void Client::setToken(std::string_view token) {
  token_ = trimmed(token);
}

std::string Client::urlFor(std::string_view encodedPath) const {
  return origin_ + basePath_ + (encodedPath.starts_with('/') ? "" : "/") + std::string(encodedPath);
}

Result<void> Client::exchange(const Context& context, HTTPRequest& request,
                              const json::FieldDecoder* into) const {
  if (!token_.empty())
    request.headers.emplace_back("Authorization", "Bearer " + token_);
  request.timeout = timeout_;

  auto response = http_->perform(context, request);
  if (!response)
    return wrapped(response.error(), "perform request");

  if (response->status < 200 || response->status > 299) {
    const std::optional<std::string> message = errorMessage(response->body);
    return fail(
        APIError::make(response->status, message ? trimmed(*message) : response->statusText));
  }
  if (into != nullptr && *into && response->status != 204) {
    auto value = firstValue(response->body);
    if (!value)
      return wrapped(value.error(), "decode response body");
    if (auto decoded = (*into)(*value); !decoded) {
      return wrapped(decoded.error(), "decode response body");
    }
  }
  return {};
}

Result<void> Client::doJSON(const Context& context, std::string_view method, std::string_view path,
                            const std::optional<std::string>& body,
                            const json::FieldDecoder* into) const {
  if (baseURL_.empty())
    return fail("server URL is not configured");
  auto reference = boost::urls::parse_uri_reference(path);
  if (!reference)
    return fail("parse request path: " + reference.error().message());
  if (reference->has_scheme())
    return fail("request path must be relative");
  if (reference->has_fragment())
    return fail("request path must not contain a fragment");

  HTTPRequest request;
  request.method = std::string(method);
  request.url = urlFor(reference->encoded_path());
  if (!reference->encoded_query().empty()) {
    request.url += "?" + std::string(reference->encoded_query());
  }
  if (body) {
    if (!json::isValid(*body))
      return fail("encode request body: invalid JSON");
    request.body = *body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  return exchange(context, request, into);
}

Result<Client> makeClient(std::string_view serverURL, std::string_view token) {
  Client client;
  if (auto set = client.setServerURL(serverURL); !set)
    return fail(set.error());
  client.setToken(token);
  return client;
}

}  // namespace norvel::api
