#include "cli/mcp/wait_tool.hpp"

#include "cli/mcp/reply_waiter.hpp"
#include "cli/mcp/schemas.hpp"
#include "cli/mcp/tool_support.hpp"

namespace norvel::mcp {

namespace json = boost::json;

Result<WaitArguments> readWaitArguments(const Arguments& arguments, const Account& account) {
  auto with = otherUsername(arguments, "with", account);
  if (!with)
    return fail(with.error());
  auto seconds = arguments.integer("timeout_seconds", 1, kMaxWaitSeconds);
  if (!seconds)
    return fail(seconds.error());
  auto after = arguments.text("after_message_id");
  if (!after)
    return fail(after.error());
  WaitArguments wait{std::move(*with), seconds->value_or(kDefaultWaitSeconds), std::nullopt};
  if (*after && !(*after)->empty())
    wait.afterMessageID = std::move(**after);
  return wait;
}

json::object waitTimeoutSchema() {
  return schema::integer(1, kMaxWaitSeconds, "how long to wait, in seconds (default 45)");
}

namespace {

Result<json::object> runWait(const Context& context, const Account& account,
                             const Arguments& arguments, const EventSourceOpener& openEvents) {
  const auto start = std::chrono::steady_clock::now();
  auto given = readWaitArguments(arguments, account);
  if (!given)
    return fail(given.error());
  const int64_t timeout = given->timeoutSeconds;
  auto peer = conversationPeer(context, account, given->with);
  if (!peer)
    return fail(peer.error());

  ReplyWait wait{
      .conversationID = peer->conversationID,
      .otherUserID = peer->otherID,
      .afterMessageID = given->afterMessageID,
      .deadline = start + std::chrono::seconds(timeout),
      .onRenewed =
          waitProgress(context, start, timeout, "waiting for a message from " + given->with),
  };
  auto outcome = waitForReplies(context, account, openEvents, wait);
  if (!outcome)
    return fail(outcome.error());
  json::object result{{"conversation_id", peer->conversationID}, {"with", given->with}};
  if (outcome->lastMessageID)
    result["last_message_id"] = *outcome->lastMessageID;
  if (outcome->messages.empty()) {
    result["status"] = "timeout";
    result["timeout_seconds"] = timeout;
    return result;
  }
  result["status"] = "message";
  result["message"] = jsonRecord(outcome->messages.front());
  result["messages"] = jsonRecords(outcome->messages);
  return result;
}

}  // namespace

Tool waitForMessageTool(EventSourceOpener openEvents) {
  return {
      .name = "wait_for_message",
      .title = "Wait for a message",
      .description =
          "Wait until the other user (default: the master) writes to you, and return what they "
          "wrote. While waiting, they see that you are listening. Pass \"after_message_id\": the "
          "ID of the message you sent (from send_message), or the \"last_message_id\" of your "
          "previous wait in this conversation; then replies written before this call, even "
          "while you were not waiting, are returned at once, none missed and none twice. "
          "Returns status \"message\" with \"messages\" (every new message of theirs, oldest "
          "first; \"message\" is the first) and \"last_message_id\" for the next call, or "
          "status \"timeout\" when nothing arrived in time; call again to keep waiting.",
      .inputSchema = schema::object(
          {{"with", schema::string("the other user's username; default: the master")},
           {"timeout_seconds", waitTimeoutSchema()},
           {"after_message_id",
            schema::string("return their messages newer than this message ID: the one you "
                           "sent, or the last_message_id of your previous wait")}},
          {}, true),
      .outputSchema = schema::object(
          {{"status", schema::string("\"message\" when one arrived, \"timeout\" otherwise")},
           {"conversation_id", schema::string()},
           {"with", schema::string()},
           {"message", schema::message()},
           {"messages", schema::list(schema::message(), "their new messages, oldest first")},
           {"last_message_id",
            schema::string("the newest message seen in the conversation: pass it as "
                           "after_message_id next time")},
           {"timeout_seconds", schema::integer(1, kMaxWaitSeconds)}},
          {"status", "conversation_id", "with"}),
      .annotations = {{"readOnlyHint", true},
                      {"destructiveHint", false},
                      {"idempotentHint", false},
                      {"openWorldHint", true}},
      .run =
          [openEvents](const Context& context, const Account& account, const Arguments& arguments) {
            return runWait(context, account, arguments, openEvents);
          },
  };
}

}  // namespace norvel::mcp
