#include "server/push/sender.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace norvel::push {

namespace {

using namespace std::chrono_literals;

// How often a wait for answers looks at the context, which has no way to wake it.
constexpr auto kPollInterval = 50ms;

// libcurl's process-wide set-up, done once before the first transfer.
void initCurl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

struct FreeEasy {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct FreeMulti {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct FreeList {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Ends the transfer at the first byte of the answer's body: only the status matters.
size_t refuseBody(char*, size_t, size_t, void*) {
  return 0;
}

struct FreeURL {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Transfer {
  std::unique_ptr<CURL, FreeEasy> handle;
  std::unique_ptr<curl_slist, FreeList> headers;
  bool done = false;
  CURLcode code = CURLE_OK;
  // The endpoint's host, and the first restricted address a connection was refused to.
  std::string host;
  std::optional<RestrictedAddress> refused;
};

// The host of `endpoint` as libcurl reads it (so the name logged is the name resolved), without
// the brackets of an IPv6 literal; empty when the URL does not parse.
std::string hostOf(const std::string& endpoint) {
  std::unique_ptr<CURLU, FreeURL> url(curl_url());
  char* host = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return "";
  }
  std::string text(host);
  curl_free(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  return text;
}

// libcurl calls this for every address it is about to connect to, after its own lookup; refusing
// here means the address checked is the address connected to. libcurl then tries the host's
// other addresses, if any.
curl_socket_t openCheckedSocket(void* data, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(data);
  if (auto restricted = restrictedAddress(&address->addr, address->addrlen)) {
    if (!transfer->refused)
      transfer->refused = std::move(restricted);
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::chrono::milliseconds remaining(const Context& ctx) {
  const auto deadline = ctx.deadline();
  if (!deadline)
    return std::chrono::milliseconds::max();
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                           *deadline - Context::Clock::now()));
}

Result<void> setUp(Transfer& transfer, const PushRequest& request, const SendOptions& options,
                   std::chrono::milliseconds timeout) {
  transfer.handle.reset(curl_easy_init());
  if (!transfer.handle)
    return fail("curl: cannot create a transfer");
  curl_slist* headers = nullptr;
  for (const std::string& field :
       {"TTL: " + std::to_string(options.ttlSeconds), std::string("Content-Encoding: aes128gcm"),
        std::string("Content-Type: application/octet-stream"),
        "Authorization: " + request.authorization, std::string("Expect:")}) {
    curl_slist* next = curl_slist_append(headers, field.c_str());
    if (next == nullptr) {
      curl_slist_free_all(headers);
      return fail("curl: out of memory");
    }
    headers = next;
  }
  transfer.headers.reset(headers);

  CURL* h = transfer.handle.get();
  const long timeoutMs =
      static_cast<long>(std::min<int64_t>(std::max<int64_t>(timeout.count(), 1), 3'600'000));
  const bool ok = curl_easy_setopt(h, CURLOPT_URL, request.endpoint.c_str()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR,
                                   options.allowHTTP ? "http,https" : "https") == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                   curl_off_t(request.body.size())) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers.get()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, refuseBody) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_USERAGENT, "norvel-push") == CURLE_OK;
  if (!ok)
    return fail("curl: cannot set up the transfer");
  if (!options.caFile.empty() &&
      curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str()) != CURLE_OK) {
    return fail("curl: cannot set the certificate authorities");
  }
  if (!options.allowPrivateNetworks) {
    transfer.host = hostOf(request.endpoint);
    if (curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer) != CURLE_OK) {
      return fail("curl: cannot set up the address check");
    }
  }
  return {};
}

Failure refusal(const Transfer& transfer) {
  const RestrictedAddress& address = *transfer.refused;
  auto detail = std::make_shared<RefusedEndpoint>();
  detail->host = transfer.host;
  detail->address = address;
  return fail(Error("refused " + std::string(address.range) + " address " + address.address +
                        " of host " + transfer.host,
                    std::move(detail)));
}

Result<int> outcome(const Transfer& transfer, const Context& ctx) {
  long status = 0;
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // A refused body still leaves a complete status line and head behind.
  if (transfer.done && status > 0 &&
      (transfer.code == CURLE_OK || transfer.code == CURLE_WRITE_ERROR)) {
    return static_cast<int>(status);
  }
  if (transfer.done && transfer.refused && transfer.code == CURLE_COULDNT_CONNECT)
    return refusal(transfer);
  if (!transfer.done)
    return fail(ctx.cancelled() ? "context canceled" : "context deadline exceeded");
  if (transfer.code == CURLE_UNSUPPORTED_PROTOCOL)
    return fail("push endpoint must be an https URL");
  return fail(curl_easy_strerror(transfer.code));
}

}  // namespace

std::vector<Result<int>> sendAll(const Context& ctx, const std::vector<PushRequest>& requests,
                                 const SendOptions& options) {
  std::vector<Result<int>> results(requests.size(), Result<int>(fail("push response missing")));
  if (requests.empty())
    return results;
  initCurl();
  std::unique_ptr<CURLM, FreeMulti> multi(curl_multi_init());
  if (!multi) {
    std::fill(results.begin(), results.end(),
              Result<int>(fail("curl: cannot create a transfer set")));
    return results;
  }

  std::vector<Transfer> transfers(requests.size());
  size_t running = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (auto ready = setUp(transfers[i], requests[i], options, remaining(ctx)); !ready) {
      results[i] = fail(ready.error());
      transfers[i].handle.reset();
      continue;
    }
    curl_easy_setopt(transfers[i].handle.get(), CURLOPT_PRIVATE, &transfers[i]);
    if (curl_multi_add_handle(multi.get(), transfers[i].handle.get()) != CURLM_OK) {
      results[i] = fail("curl: cannot start the transfer");
      transfers[i].handle.reset();
      continue;
    }
    ++running;
  }

  size_t finished = 0;
  while (finished < running && !ctx.done()) {
    int active = 0;
    if (curl_multi_perform(multi.get(), &active) != CURLM_OK)
      break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      transfer->done = true;
      transfer->code = message->data.result;
      ++finished;
    }
    if (finished == running)
      break;
    const auto wait = std::min<std::chrono::milliseconds>(kPollInterval, remaining(ctx));
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  for (size_t i = 0; i < requests.size(); ++i) {
    if (!transfers[i].handle)
      continue;
    results[i] = outcome(transfers[i], ctx);
    curl_multi_remove_handle(multi.get(), transfers[i].handle.get());
  }
  return results;
}

}  // namespace norvel::push
