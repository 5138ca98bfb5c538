#include "cli/api/http_transport.hpp"

#include <algorithm>

#include "cli/api/curl_library.hpp"
#include "common/http_status.hpp"
#include "common/text.hpp"

namespace norvel::api {

namespace {

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curlAPI()->slistFreeAll(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct Exchange {
  const Context* context;
  HTTPResponse* response;
  const HTTPRequest* request;
  uint64_t sent = 0;                 // bytes of a streamed body handed to libcurl
  std::optional<Error> sourceError;  // why the transfer was stopped from this side
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string& body = exchange->response->body;
  if (body.size() + size * count > exchange->request->maxResponseBytes) {
    exchange->sourceError = Error("response body exceeds " +
                                  std::to_string(exchange->request->maxResponseBytes) + " bytes");
    return 0;  // libcurl ends the transfer
  }
  body.append(data, size * count);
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

size_t onReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::optional<uint64_t>& total = exchange->request->bodySize;
  size_t capacity = size * count;
  if (total)
    capacity = static_cast<size_t>(std::min<uint64_t>(*total - exchange->sent, capacity));
  if (capacity == 0)
    return 0;
  auto produced = exchange->request->bodySource(buffer, capacity);
  if (!produced) {
    exchange->sourceError = produced.error();
    return CURL_READFUNC_ABORT;
  }
  if (*produced > capacity || (*produced == 0 && total)) {
    // The announced length can no longer be met: better no request than a truncated one.
    exchange->sourceError = Error("request body ended early");
    return CURL_READFUNC_ABORT;
  }
  exchange->sent += *produced;
  return *produced;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->request->uploadProgress && uploaded > 0) {
    exchange->request->uploadProgress(static_cast<uint64_t>(uploaded),
                                      static_cast<uint64_t>(std::max<curl_off_t>(uploadTotal, 0)));
  }
  return exchange->context->done() ? 1 : 0;
}

}  // namespace

struct HTTPTransport::Handle {
  explicit Handle(const CurlAPI& api) : api(api), curl(api.easyInit()) {}
  ~Handle() {
    if (curl != nullptr)
      api.easyCleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const CurlAPI& api;
  CURL* curl;
};

HTTPTransport::HTTPTransport() = default;
HTTPTransport::~HTTPTransport() = default;

std::unique_ptr<HTTPTransport::Handle> HTTPTransport::acquire() {
  {
    MutexLock lock(mutex_);
    if (!idle_.empty()) {
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return std::make_unique<Handle>(*curlAPI());
}

void HTTPTransport::release(std::unique_ptr<Handle> handle) {
  MutexLock lock(mutex_);
  idle_.push_back(std::move(handle));
}

Result<HTTPResponse> HTTPTransport::perform(const Context& context, const HTTPRequest& request) {
  if (context.done()) {
    return fail(context.cancelled() ? "context canceled" : "context deadline exceeded");
  }
  const Result<CurlAPI>& loaded = curlAPI();
  if (!loaded)
    return fail(loaded.error());
  const CurlAPI& api = *loaded;
  std::unique_ptr<Handle> handle = acquire();
  if (handle->curl == nullptr)
    return fail("cannot initialise HTTP client");
  CURL* curl = handle->curl;
  api.easyReset(curl);

  HTTPResponse response;
  Exchange exchange{&context, &response, &request};
  char errorBuffer[CURL_ERROR_SIZE] = {};

  auto timeout = request.timeout;
  if (const auto deadline = context.deadline()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    timeout = timeout.count() > 0 ? std::min(timeout, left) : left;
    timeout = std::max(timeout, std::chrono::milliseconds(1));
  }

  // libcurl adds Accept and Expect on its own; the client sends only the headers it chose.
  HeaderList headers(api.slistAppend(nullptr, "Accept:"));
  headers.reset(api.slistAppend(headers.release(), "Expect:"));
  const bool hasContentType =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const auto& header) { return equalFoldASCII(header.first, "Content-Type"); });
  if (!hasContentType)
    headers.reset(api.slistAppend(headers.release(), "Content-Type:"));
  if (request.bodySource && !request.bodySize)
    headers.reset(api.slistAppend(headers.release(), "Transfer-Encoding: chunked"));
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headers.reset(api.slistAppend(headers.release(), line.c_str()));
  }

  api.easySetopt(curl, CURLOPT_URL, request.url.c_str());
  api.easySetopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The path goes out exactly as the caller escaped it; libcurl would otherwise fold dot segments.
  api.easySetopt(curl, CURLOPT_PATH_AS_IS, 1L);
  api.easySetopt(curl, CURLOPT_HTTPHEADER, headers.get());
  api.easySetopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  api.easySetopt(curl, CURLOPT_WRITEDATA, &exchange);
  api.easySetopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  api.easySetopt(curl, CURLOPT_HEADERDATA, &exchange);
  api.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  api.easySetopt(curl, CURLOPT_XFERINFODATA, &exchange);
  api.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (timeout.count() > 0)
    api.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  const bool streamsBody = static_cast<bool>(request.bodySource);
  const bool sendsBody = streamsBody || request.body.has_value() || request.method == "POST" ||
                         request.method == "PUT" || request.method == "PATCH";
  if (streamsBody) {
    api.easySetopt(curl, CURLOPT_POST, 1L);
    // Without a size libcurl sends the body chunked.
    if (request.bodySize) {
      api.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*request.bodySize));
    }
    api.easySetopt(curl, CURLOPT_READFUNCTION, onReadBody);
    api.easySetopt(curl, CURLOPT_READDATA, &exchange);
  } else if (sendsBody) {
    const std::string_view body = request.body ? std::string_view(*request.body) : "";
    api.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api.easySetopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  if (request.method != (sendsBody ? "POST" : "GET")) {
    api.easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = api.easyPerform(curl);
  long status = 0;
  api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle goes back to the pool with its connection, however the exchange ended.
  api.easySetopt(curl, CURLOPT_HTTPHEADER, nullptr);
  api.easySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  release(std::move(handle));

  if (code != CURLE_OK) {
    if (exchange.sourceError)
      return fail(*exchange.sourceError);
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      return fail(context.cancelled() ? "context canceled" : "context deadline exceeded");
    }
    return fail(errorBuffer[0] != '\0' ? std::string(errorBuffer) : api.easyStrerror(code));
  }
  response.status = static_cast<int>(status);
  if (response.statusText.empty() || response.statusText == std::to_string(status)) {
    // An HTTP/2 status line carries no reason phrase.
    const std::string_view reason = httpStatusText(response.status);
    response.statusText =
        std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason));
  }
  return response;
}

}  // namespace norvel::api
