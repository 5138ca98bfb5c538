#include "cli/mcp/reply_waiter.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <set>
#include <thread>

#include "cli/api/errors.hpp"
#include "cli/mcp/history.hpp"
#include "cli/mcp/progress.hpp"
#include "cli/mcp/watcher_session.hpp"
#include "common/text.hpp"

namespace norvel::mcp {

namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A server that is away (restarting, or an instance behind a load balancer gone) is tried again
// after these pauses, doubling.
constexpr milliseconds kFirstRetry{250};
constexpr milliseconds kLongestRetry{2000};
constexpr std::chrono::seconds kSteadyConnection{5};
constexpr milliseconds kContextPoll{100};

// A refusal that asking again cannot mend, as opposed to a server that is away for now.
bool isLasting(const Error& error) {
  if (error.is(kCursorUnusable))
    return true;
  const api::APIError* refusal = error.as<api::APIError>();
  return refusal != nullptr && refusal->statusCode >= 400 && refusal->statusCode < 500 &&
         refusal->statusCode != 408 && refusal->statusCode != 429;
}

// The message of a "message.new" event in the conversation; nothing for any other event.
std::optional<api::Message> newMessageIn(const StreamEvent& event,
                                         std::string_view conversationID) {
  if (trimSpace(event.type) != "message.new")
    return std::nullopt;
  std::error_code error;
  const json::value envelope = json::parse(event.data, error);
  const json::object* fields = error ? nullptr : envelope.if_object();
  const json::value* data = fields != nullptr ? fields->if_contains("data") : nullptr;
  if (data == nullptr || !data->is_object())
    return std::nullopt;
  api::Message message;
  if (!api::decodeRecord(json::serialize(*data), message))
    return std::nullopt;
  if (trimSpace(message.conversationID) != conversationID)
    return std::nullopt;
  return message;
}

class Waiter {
 public:
  Waiter(const Context& context, const Account& account, const EventSourceOpener& openEvents,
         const ReplyWait& wait)
      : context_(context), account_(account), openEvents_(openEvents), wait_(wait) {}

  Result<ReplyOutcome> run() {
    milliseconds retry = kFirstRetry;
    for (;;) {
      const auto connected = Clock::now();
      auto over = connectOnce();
      if (context_.cancelled())
        return fail(kContextCanceled);
      if (over && *over)
        return std::move(outcome_);
      if (!over && isLasting(over.error()))
        return fail(over.error());
      if (Clock::now() >= wait_.deadline) {
        if (!over)
          return wrapped(over.error(), "the server could not be reached again within the wait");
        return std::move(outcome_);
      }
      // A stream that held for a while and dropped is opened again soon; attempts that keep
      // failing, and streams that keep dropping at once, back off.
      if (over && Clock::now() - connected >= kSteadyConnection)
        retry = kFirstRetry;
      pause(retry);
      retry = std::min(retry * 2, kLongestRetry);
    }
  }

 private:
  // One connection: the stream first, then what was written before it opened, then events until
  // a reply comes. True when the wait is over (a reply, or the deadline); false when the stream
  // dropped; a failure when the stream or the history could not be read.
  Result<bool> connectOnce() {
    auto session = WatcherSession::open(context_, account_.client, openEvents_, wait_.deadline,
                                        wait_.onRenewed, lastEventID_);
    if (!session)
      return wrapped(session.error(), "watch for messages");
    if (auto caughtUp = catchUp(); !caughtUp)
      return fail(caughtUp.error());
    if (!outcome_.messages.empty())
      return true;
    for (;;) {
      auto event = (*session)->next();
      lastEventID_ = (*session)->lastEventID();
      if (!event)
        return Clock::now() >= wait_.deadline;
      if (event->type == "resync") {
        // The server cannot tell what was missed: the history can.
        if (auto caughtUp = catchUp(); !caughtUp)
          return fail(caughtUp.error());
      } else if (auto message = newMessageIn(*event, wait_.conversationID)) {
        note(*message);
      }
      if (!outcome_.messages.empty())
        return true;
    }
  }

  // Reads what the stream may not have carried: on the first connection the messages after the
  // cursor (or, without one, only where the conversation stands, since earlier messages do not
  // count); on every later one, everything after the cursor again.
  Result<void> catchUp() {
    const api::Client& client = *account_.client;
    if (!started_ && !wait_.afterMessageID) {
      auto newest = newestMessage(context_, client, wait_.conversationID);
      if (!newest)
        return fail(newest.error());
      if (*newest) {
        cursor_ = (*newest)->message.id;
        outcome_.lastMessageID = cursor_;
      }
      started_ = true;
      return {};
    }
    if (!started_) {
      cursor_ = wait_.afterMessageID;
      outcome_.lastMessageID = cursor_;
    }
    auto newer = readNewerMessages(context_, client, wait_.conversationID, cursor_);
    if (!newer)
      return fail(newer.error());
    started_ = true;
    for (const api::MessageDetails& details : newer->messages)
      note(details.message);
    return {};
  }

  void note(const api::Message& message) {
    if (!seen_.insert(message.id).second)
      return;
    outcome_.lastMessageID = message.id;
    if (trimSpace(message.senderID) == wait_.otherUserID)
      outcome_.messages.push_back(message);
  }

  // Sleeps before the next attempt, waking for a cancellation.
  void pause(milliseconds length) const {
    const auto until = std::min(Clock::now() + length, wait_.deadline);
    for (auto now = Clock::now(); now < until && !context_.cancelled(); now = Clock::now())
      std::this_thread::sleep_for(std::min<Clock::duration>(kContextPoll, until - now));
  }

  const Context& context_;
  const Account& account_;
  const EventSourceOpener& openEvents_;
  const ReplyWait& wait_;

  bool started_ = false;
  std::optional<std::string> cursor_;  // messages after it count; none: the whole conversation
  std::string lastEventID_;            // the stream's position, for the next connection
  std::set<std::string> seen_;         // IDs of the messages taken, so none counts twice
  ReplyOutcome outcome_;
};

}  // namespace

std::function<void()> waitProgress(const Context& context, Clock::time_point start,
                                   int64_t timeoutSeconds, std::string message) {
  return [context, start, timeoutSeconds, message = std::move(message)] {
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    reportProgress(context, elapsed.count(), static_cast<double>(timeoutSeconds), message);
  };
}

Result<ReplyOutcome> waitForReplies(const Context& context, const Account& account,
                                    const EventSourceOpener& openEvents, const ReplyWait& wait) {
  return Waiter(context, account, openEvents, wait).run();
}

}  // namespace norvel::mcp
