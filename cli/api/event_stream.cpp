#include "cli/api/event_stream.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "cli/api/curl_library.hpp"
#include "cli/api/errors.hpp"
#include "common/http_status.hpp"
#include "common/text.hpp"

namespace norvel::api {

namespace {

// How much of a refusal's body is kept for the error message; the server's are short JSON.
constexpr size_t kMaxRefusalBodyBytes = 64 * 1024;
// How long the body of a refusal may take to arrive.
constexpr auto kRefusalBodyTime = std::chrono::seconds(15);
// The longest single wait for the socket; curl's own timers may shorten it.
constexpr int kPollMillis = 1000;

}  // namespace

// Driven by the reading thread only, except `closed` and the multi handle's wake-up, which are
// the two things close() touches (curl_multi_wakeup is safe from any thread).
struct EventStream::State {
  explicit State(const CurlAPI& api) : api(api) {}
  ~State() {
    if (multi != nullptr && easy != nullptr)
      api.multiRemoveHandle(multi, easy);
    if (easy != nullptr)
      api.easyCleanup(easy);
    if (multi != nullptr)
      api.multiCleanup(multi);
    if (headers != nullptr)
      api.slistFreeAll(headers);
  }

  // One round of transfer work: lets libcurl move bytes (which land in the callbacks), then waits
  // for the socket, a wake-up or curl's next timer when the transfer still runs.
  void pump() {
    int running = 0;
    api.multiPerform(multi, &running);
    int left = 0;
    while (CURLMsg* message = api.multiInfoRead(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        result = message->data.result;
      }
    }
    if (!finished && running > 0 && !closed.load(std::memory_order_acquire))
      api.multiPoll(multi, nullptr, 0, kPollMillis, nullptr);
  }

  std::string transferError() const {
    return errorBuffer[0] != '\0' ? std::string(errorBuffer) : api.easyStrerror(result);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // Each status line (after a 100 Continue, say) starts the head over.
      const size_t space = line.find(' ');
      state->statusText = space == std::string_view::npos ? "" : trimmed(line.substr(space + 1));
      state->status = 0;
      for (size_t i = 0; i < state->statusText.size() && i < 3; ++i) {
        const char c = state->statusText[i];
        if (c < '0' || c > '9')
          break;
        state->status = state->status * 10 + (c - '0');
      }
    } else if (trimSpace(line).empty() && state->status >= 200) {
      state->headComplete = true;
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const std::string_view bytes(data, size * count);
    if (state->status != 200) {
      const size_t room = kMaxRefusalBodyBytes - state->refusalBody.size();
      state->refusalBody.append(bytes.substr(0, room));
      return bytes.size() <= room ? bytes.size() : 0;  // enough of it: end the transfer
    }
    if (auto fed = state->decoder.feed(bytes); !fed) {
      state->decodeError = fed.error();
      return 0;  // libcurl ends the transfer
    }
    return bytes.size();
  }

  const CurlAPI& api;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  int status = 0;
  std::string statusText;  // "401 Unauthorized"
  bool headComplete = false;
  std::string refusalBody;
  SSEDecoder decoder;
  std::optional<Error> decodeError;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::atomic<bool> closed{false};
};

EventStream::EventStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

EventStream::~EventStream() = default;

Result<std::unique_ptr<EventStream>> EventStream::open(std::string_view url,
                                                       std::string_view lastEventID) {
  const Result<CurlAPI>& loaded = curlAPI();
  if (!loaded)
    return wrapped(loaded.error(), "build event stream request");
  auto state = std::make_unique<State>(*loaded);
  const CurlAPI& api = *loaded;
  state->multi = api.multiInit();
  state->easy = api.easyInit();
  if (state->multi == nullptr || state->easy == nullptr)
    return fail("build event stream request: cannot initialise HTTP client");

  CURL* curl = state->easy;
  const std::string target(trimSpace(url));
  if (api.easySetopt(curl, CURLOPT_URL, target.c_str()) != CURLE_OK)
    return fail("build event stream request: invalid URL");
  // Only the headers libcurl cannot do without; the stream request sends nothing else.
  state->headers = api.slistAppend(nullptr, "Accept:");
  if (const std::string_view position = trimSpace(lastEventID); !position.empty()) {
    if (position.find_first_of("\r\n") != std::string_view::npos)
      return fail("build event stream request: invalid Last-Event-ID");
    const std::string header = "Last-Event-ID: " + std::string(position);
    state->headers = api.slistAppend(state->headers, header.c_str());
  }
  api.easySetopt(curl, CURLOPT_HTTPHEADER, state->headers);
  api.easySetopt(curl, CURLOPT_ERRORBUFFER, state->errorBuffer);
  api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easySetopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // A peer that vanished without closing is noticed by the kernel's probes, not never.
  api.easySetopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  api.easySetopt(curl, CURLOPT_HEADERFUNCTION, State::onHeader);
  api.easySetopt(curl, CURLOPT_HEADERDATA, state.get());
  api.easySetopt(curl, CURLOPT_WRITEFUNCTION, State::onBody);
  api.easySetopt(curl, CURLOPT_WRITEDATA, state.get());
  if (api.multiAddHandle(state->multi, curl) != CURLM_OK)
    return fail("build event stream request: cannot start transfer");

  const auto headDeadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kEventStreamHeadSeconds);
  while (!state->headComplete && !state->finished) {
    if (std::chrono::steady_clock::now() >= headDeadline) {
      return fail("connect event stream: no answer within " +
                  std::to_string(kEventStreamHeadSeconds) + " seconds");
    }
    state->pump();
  }
  if (!state->headComplete) {
    if (state->result == CURLE_URL_MALFORMAT || state->result == CURLE_UNSUPPORTED_PROTOCOL)
      return fail("build event stream request: " + state->transferError());
    return fail("connect event stream: " + state->transferError());
  }
  if (state->status != 200) {
    const auto bodyDeadline = std::chrono::steady_clock::now() + kRefusalBodyTime;
    while (!state->finished && std::chrono::steady_clock::now() < bodyDeadline)
      state->pump();
    std::string statusLine = state->statusText;
    if (statusLine.empty() || statusLine == std::to_string(state->status)) {
      const std::string_view reason = httpStatusText(state->status);
      statusLine =
          std::to_string(state->status) + (reason.empty() ? "" : " " + std::string(reason));
    }
    std::string body = trimmed(state->refusalBody);
    std::string message = "event stream failed: " + statusLine + " " + body;
    return fail(Error(std::move(message),
                      std::make_shared<const APIError>(state->status, std::move(body))));
  }
  return std::unique_ptr<EventStream>(new EventStream(std::move(state)));
}

Result<SSEEvent> EventStream::next() {
  State& state = *state_;
  while (true) {
    if (state.closed.load(std::memory_order_acquire))
      return fail(kEventStreamClosed);
    if (auto event = state.decoder.next())
      return std::move(*event);
    if (state.decodeError)
      return fail(*state.decodeError);
    if (state.finished) {
      if (state.result == CURLE_OK)
        return fail(kEventStreamEnded);
      return fail("read event stream: " + state.transferError());
    }
    state.pump();
  }
}

const std::string& EventStream::lastEventID() const {
  return state_->decoder.lastEventID();
}

void EventStream::close() {
  if (!state_->closed.exchange(true, std::memory_order_acq_rel))
    state_->api.multiWakeup(state_->multi);
}

}  // namespace norvel::api
