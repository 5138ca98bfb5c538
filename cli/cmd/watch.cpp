// watch and wait: follow one direct conversation live and print each new message (wait stops
// after the first). While listening the command is a watcher session on the server, kept alive by
// a heartbeat thread, so that the other side sees that someone is listening.
//
// Two threads per open session: the command's own reads the stream and writes the output; the
// heartbeat thread renews the session. They share no state but the stream, which the heartbeat
// thread may close, and a one-shot flag it raises first to say the close asks for a reconnect
// (the server forgot the session). Warnings from both go to standard error, a line at a time.
//
// Test-only: NORVEL_TEST_WATCHER_HEARTBEAT_MS (1 to 10000) replaces the 10-second heartbeat
// interval, so that tests of the heartbeat's outcomes need not wait for it.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "cli/api/errors.hpp"
#include "cli/api/event_stream.hpp"
#include "cli/api/watcher_sessions.hpp"
#include "cli/cmd/commands.hpp"
#include "cli/cmd/conversation_resolution.hpp"
#include "cli/cmd/message_text.hpp"
#include "cli/cmd/output.hpp"
#include "common/mutex.hpp"
#include "common/text.hpp"

namespace norvel::cmd {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWatcherHeartbeatInterval = std::chrono::seconds(10);
// The limit of each heartbeat and of the closing unregister.
constexpr milliseconds kWatcherRequestTimeout = std::chrono::seconds(5);
constexpr const char* kHeartbeatIntervalVariable = "NORVEL_TEST_WATCHER_HEARTBEAT_MS";

struct WatchOptions {
  bool jsonOutput = false;
  bool once = false;  // wait: end after the first message written
  milliseconds heartbeatInterval = kWatcherHeartbeatInterval;
};

milliseconds heartbeatInterval() {
  const char* value = std::getenv(kHeartbeatIntervalVariable);
  if (value == nullptr)
    return kWatcherHeartbeatInterval;
  char* end = nullptr;
  const long parsed = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || parsed < 1 || parsed > 10000)
    return kWatcherHeartbeatInterval;
  return milliseconds(parsed);
}

// Warning lines to standard error from either thread, each written whole.
class Warnings {
 public:
  explicit Warnings(std::ostream& err) : err_(err) {}
  void write(std::string_view text) {
    const std::string line = "warning: " + std::string(text) + "\n";
    MutexLock lock(mutex_);
    err_.write(line.data(), static_cast<std::streamsize>(line.size()));
    err_.flush();
  }

 private:
  Mutex mutex_;
  std::ostream& err_ GUARDED_BY(mutex_);
};

// The watched conversation: its ID and the usernames of its two participants by user ID.
struct WatchConversation {
  std::string conversationID;
  std::map<std::string, std::string> senderNames;

  bool matches(const api::Message& message) const {
    return trimSpace(message.conversationID) == conversationID;
  }
  std::string senderUsername(std::string_view senderID) const {
    const auto found = senderNames.find(std::string(trimSpace(senderID)));
    return found == senderNames.end() ? "" : trimmed(found->second);
  }
};

WatchConversation makeWatchConversation(const api::ConversationDetails& details) {
  WatchConversation conversation{trimmed(details.conversation.id), {}};
  for (const api::UserProfile* participant : {&details.participantA, &details.participantB})
    conversation.senderNames[trimmed(participant->id)] = trimmed(participant->username);
  conversation.senderNames.erase("");
  return conversation;
}

struct HeartbeatTask {
  std::shared_ptr<api::Client> client;
  std::string sessionID;
  std::shared_ptr<api::EventStream> stream;
  std::shared_ptr<std::atomic<bool>> reconnect;
  std::shared_ptr<Warnings> warnings;
  milliseconds interval;
};

// Renews the session every interval until stopped. When the server has forgotten the session it
// raises the reconnect flag, closes the stream (which ends the reader's wait) and ends.
void runWatcherHeartbeats(std::stop_token stop, HeartbeatTask task) {
  auto [context, canceller] = Context().withCancel();
  std::stop_callback cancelRequest(stop, [canceller] { canceller.cancel(); });
  std::mutex mutex;  // local to this thread: only for sleeping until the next tick or the stop
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + task.interval;
  while (true) {
    {
      std::unique_lock lock(mutex);
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested())
      return;
    const Context request =
        context.withDeadline(std::chrono::steady_clock::now() + kWatcherRequestTimeout);
    auto renewed = task.client->watcherHeartbeat(request, task.sessionID);
    if (!renewed && !context.cancelled()) {
      if (api::isWatcherSessionNotFound(renewed.error())) {
        task.reconnect->store(true, std::memory_order_release);
        task.stream->close();
        return;
      }
      task.warnings->write("watcher heartbeat failed: " + renewed.error().message());
    }
    // Ticks missed while a request ran are dropped, as a ticker does.
    const auto now = std::chrono::steady_clock::now();
    while (next <= now)
      next += task.interval;
  }
}

struct WatchSession {
  std::string watcherSessionID;
  std::shared_ptr<api::EventStream> stream;
  std::shared_ptr<std::atomic<bool>> reconnect;
  std::jthread heartbeat;

  bool reconnectRequested() const {
    return reconnect != nullptr && reconnect->load(std::memory_order_acquire);
  }
};

Result<std::unique_ptr<WatchSession>> openWatchSession(Runtime& runtime,
                                                       std::shared_ptr<Warnings> warnings,
                                                       milliseconds interval) {
  auto id = api::newWatcherSessionID();
  if (!id)
    return fail(id.error());
  auto url = runtime.client->eventStreamURLWithWatcherSession("watcher", *id);
  if (!url)
    return fail(url.error());
  auto stream = api::EventStream::open(*url);
  if (!stream)
    return fail(stream.error());

  auto session = std::make_unique<WatchSession>();
  session->watcherSessionID = *id;
  session->stream = std::move(*stream);
  session->reconnect = std::make_shared<std::atomic<bool>>(false);
  session->heartbeat = std::jthread(
      runWatcherHeartbeats, HeartbeatTask{runtime.client, *id, session->stream, session->reconnect,
                                          std::move(warnings), interval});
  return session;
}

// Stops the heartbeat, closes the stream and, unless told to skip it, ends the session on the
// server; a failed unregister only warns (the session then expires on its own).
void closeWatchSession(Runtime& runtime, std::unique_ptr<WatchSession>& session,
                       bool skipUnregister, Warnings& warnings) {
  if (session == nullptr)
    return;
  if (session->heartbeat.joinable()) {
    session->heartbeat.request_stop();
    session->heartbeat.join();
  }
  session->stream->close();
  if (!skipUnregister) {
    const Context context =
        Context().withDeadline(std::chrono::steady_clock::now() + kWatcherRequestTimeout);
    if (auto ended = runtime.client->unregisterWatcherSession(context, session->watcherSessionID);
        !ended) {
      warnings.write("watcher session cleanup failed: " + ended.error().message());
    }
  }
  session.reset();
}

void writeWatchJSONEvent(json::Writer& w, std::string_view type, const api::Message& message,
                         const WatchConversation& conversation) {
  w.beginObject();
  w.key("type").string(trimSpace(type));
  w.key("conversation_id").string(trimSpace(message.conversationID));
  w.key("message").beginObject();
  w.key("id").string(trimSpace(message.id));
  w.key("conversation_id").string(trimSpace(message.conversationID));
  w.key("sender").beginObject().key("id").string(trimSpace(message.senderID));
  if (const std::string username = conversation.senderUsername(message.senderID); !username.empty())
    w.key("username").string(username);
  w.endObject();
  if (message.content && !message.content->empty())
    w.key("content").string(*message.content);
  const std::string_view kind = trimSpace(message.kind);
  w.key("kind").string(kind.empty() ? "text" : kind);
  if (!message.jsonRenderSpec.empty())
    w.key("json_render_spec").raw(message.jsonRenderSpec);
  if (message.attachmentURL)
    w.key("attachment_url").string(*message.attachmentURL);
  if (message.attachmentType)
    w.key("attachment_type").string(*message.attachmentType);
  w.key("edited").boolean(message.edited);
  w.key("deleted").boolean(message.deleted);
  w.key("created_at");
  api::writeRecord(w, message.createdAt);
  w.key("updated_at");
  api::writeRecord(w, message.updatedAt);
  w.endObject().endObject();
}

// The JSON object a stream event carries on its data line.
struct StreamEvent {
  std::string type;
  std::string data;  // raw JSON
};

Result<StreamEvent> decodeStreamEvent(std::string_view payload) {
  StreamEvent event;
  json::Fields fields;
  fields.text("type", event.type).raw("data", event.data);
  if (auto decoded = json::decodeStrict(payload, fields, {.allowUnknownFields = true}); !decoded)
    return fail(decoded.error());
  return event;
}

// Writes the message when it belongs to the conversation; true when something was written.
Result<bool> reportMessage(Runtime& runtime, const StreamEvent& event,
                           const WatchConversation& conversation, const WatchOptions& options,
                           Warnings& warnings) {
  api::Message message;
  if (auto decoded = api::decodeRecord(event.data, message); !decoded) {
    warnings.write("failed to decode stream message.new payload: " + decoded.error().message());
    return false;
  }
  if (!conversation.matches(message))
    return false;
  if (options.jsonOutput) {
    auto written = writeJSON(*runtime.out, [&](json::Writer& w) {
      writeWatchJSONEvent(w, event.type, message, conversation);
    });
    if (!written)
      return wrapped(written.error(), "write watch JSON event");
    return true;
  }
  std::string sender = conversation.senderUsername(message.senderID);
  if (sender.empty())
    sender = trimmed(message.senderID);
  const std::string line =
      trimmed(message.id) + " " + sender + ": " + messageListingText(message) + "\n";
  if (auto written = writeText(*runtime.out, line); !written)
    return fail(written.error());
  return true;
}

Result<void> runWatchWithOptions(Runtime& runtime, std::string_view username,
                                 const WatchOptions& options) {
  auto details = resolveConversationByUsername(runtime, username);
  if (!details)
    return fail(details.error());
  const WatchConversation conversation = makeWatchConversation(*details);
  auto warnings = std::make_shared<Warnings>(*runtime.err);

  auto opened = openWatchSession(runtime, warnings, options.heartbeatInterval);
  if (!opened)
    return fail(opened.error());
  std::unique_ptr<WatchSession> session = std::move(*opened);
  // Every way out from here ends the current session on the server.
  const auto finish = [&](Result<void> result) {
    closeWatchSession(runtime, session, false, *warnings);
    return result;
  };

  while (true) {
    auto frame = session->stream->next();
    if (!frame) {
      const bool reconnect = session->reconnectRequested();
      closeWatchSession(runtime, session, reconnect, *warnings);
      if (!reconnect) {
        if (frame.error().is(api::kEventStreamEnded))
          return {};
        return fail(frame.error());
      }
      auto reopened = openWatchSession(runtime, warnings, options.heartbeatInterval);
      if (!reopened)
        return wrapped(reopened.error(), "reconnect watch stream");
      session = std::move(*reopened);
      continue;
    }
    auto event = decodeStreamEvent(frame->data);
    if (!event)
      return finish(fail(event.error()));
    if (trimSpace(event->type) != "message.new")
      continue;
    auto reported = reportMessage(runtime, *event, conversation, options, *warnings);
    if (!reported)
      return finish(fail(reported.error()));
    if (*reported && options.once)
      return finish({});
  }
}

std::unique_ptr<verbix::Command> makeWatchLikeCommand(std::shared_ptr<Runtime> runtime,
                                                      std::string use, std::string shortText,
                                                      std::string jsonUsage, bool once) {
  auto command = std::make_unique<verbix::Command>(std::move(use), std::move(shortText));
  // The command's own --json (NDJSON) shadows the root's; the root's switch is not consulted.
  auto jsonOutput = std::make_shared<bool>(false);
  command->flags().boolVar(*jsonOutput, "json", false, jsonUsage);
  command->args = verbix::exactArgs(1);
  command->run =
      withRuntime(runtime, [jsonOutput, once](Runtime& rt, const std::vector<std::string>& args) {
        return runWatchWithOptions(
            rt, args.at(0),
            {.jsonOutput = *jsonOutput, .once = once, .heartbeatInterval = heartbeatInterval()});
      });
  return command;
}

}  // namespace

std::unique_ptr<verbix::Command> makeWatchCommand(std::shared_ptr<Runtime> runtime) {
  return makeWatchLikeCommand(std::move(runtime), "watch <username>",
                              "Watch incoming messages in real time",
                              "Output matching events as NDJSON", false);
}

std::unique_ptr<verbix::Command> makeWaitCommand(std::shared_ptr<Runtime> runtime) {
  return makeWatchLikeCommand(std::move(runtime), "wait <username>",
                              "Wait for the next message in a conversation",
                              "Output the next matching event as NDJSON", true);
}

}  // namespace norvel::cmd
