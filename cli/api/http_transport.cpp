#include "cli/api/http_transport.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "common/text.hpp"

namespace norvel::api {

namespace {

// libcurl's process-wide set-up, done once, on the first request rather than at start-up.
void ensureCurlInitialized() {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialized;
}

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Reason phrases for answers whose status line carries none (HTTP/2).
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

struct Exchange {
  const Context* context;
  HttpResponse* response;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->response->body.append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Each new status line (after a 100 Continue, say) starts the answer over.
    const size_t space = line.find(' ');
    exchange->response->statusText =
        space == std::string_view::npos ? std::string() : trimmed(line.substr(space + 1));
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  return exchange->context->done() ? 1 : 0;
}

}  // namespace

struct HttpTransport::Handle {
  Handle() : curl(curl_easy_init()) {}
  ~Handle() {
    if (curl != nullptr)
      curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* curl;
};

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

std::unique_ptr<HttpTransport::Handle> HttpTransport::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  ensureCurlInitialized();
  return std::make_unique<Handle>();
}

void HttpTransport::release(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(handle));
}

Result<HttpResponse> HttpTransport::perform(const Context& context, const HttpRequest& request) {
  if (context.done())
    return fail("context canceled");
  std::unique_ptr<Handle> handle = acquire();
  if (handle->curl == nullptr)
    return fail("cannot initialise HTTP client");
  CURL* curl = handle->curl;
  curl_easy_reset(curl);

  HttpResponse response;
  Exchange exchange{&context, &response};
  char errorBuffer[CURL_ERROR_SIZE] = {};

  auto timeout = request.timeout;
  if (const auto deadline = context.deadline()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    timeout = timeout.count() > 0 ? std::min(timeout, left) : left;
    timeout = std::max(timeout, std::chrono::milliseconds(1));
  }

  // libcurl adds Accept and Expect on its own; the client sends only the headers it chose.
  HeaderList headers(curl_slist_append(nullptr, "Accept:"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  const bool hasContentType =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const auto& header) { return equalFoldASCII(header.first, "Content-Type"); });
  if (!hasContentType)
    headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  const bool sendsBody = request.body.has_value() || request.method == "POST" ||
                         request.method == "PUT" || request.method == "PATCH";
  if (sendsBody) {
    const std::string_view body = request.body ? std::string_view(*request.body) : "";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  if (request.method != (sendsBody ? "POST" : "GET")) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle goes back to the pool with its connection, however the exchange ended.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  release(std::move(handle));

  if (code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      return fail(context.cancelled() ? "context canceled" : "context deadline exceeded");
    }
    return fail(errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code));
  }
  response.status = static_cast<int>(status);
  if (response.statusText.empty() || response.statusText == std::to_string(status)) {
    const std::string_view reason = reasonPhrase(response.status);
    response.statusText =
        std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason));
  }
  return response;
}

}  // namespace norvel::api
