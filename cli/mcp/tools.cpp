// The tools, each with its schemas and a description written for the model that calls it.
#include <boost/json/serialize.hpp>

#include "cli/api/validation.hpp"
#include "cli/cmd/send_resolution.hpp"
#include "cli/mcp/ask_tool.hpp"
#include "cli/mcp/history.hpp"
#include "cli/mcp/schemas.hpp"
#include "cli/mcp/tool_support.hpp"
#include "cli/mcp/toolbox.hpp"
#include "cli/mcp/wait_tool.hpp"
#include "common/quote.hpp"

namespace norvel::mcp {

namespace json = boost::json;

namespace {

constexpr int64_t kMaxMessagePage = 100;  // the server's largest page
constexpr int64_t kDefaultMessagePage = 20;
constexpr int64_t kMaxConversationPage = 1000;

json::object hints(bool readOnly, bool destructive, bool idempotent) {
  return {{"readOnlyHint", readOnly},
          {"destructiveHint", destructive},
          {"idempotentHint", idempotent},
          {"openWorldHint", true}};
}

const json::object& messageIDArgument() {
  static const json::object kSchema = schema::string(
      "the message's ID (the \"id\" of a message from read_messages, send_message or "
      "wait_for_message)");
  return kSchema;
}

// The message tools: "message_id" and, when `textKey` is given, that required text, read before
// the action runs.
using MessageAction =
    std::function<Result<json::object>(const Context& context, const api::Client& client,
                                       const std::string& messageID, const std::string& text)>;

ToolRun onMessage(std::string textKey, MessageAction action) {
  return [textKey = std::move(textKey), action = std::move(action)](
             const Context& context, const Account& account,
             const Arguments& arguments) -> Result<json::object> {
    auto messageID = arguments.requiredText("message_id");
    if (!messageID)
      return fail(messageID.error());
    std::string text;
    if (!textKey.empty()) {
      auto given = arguments.requiredText(textKey);
      if (!given)
        return fail(given.error());
      text = std::move(*given);
    }
    return action(context, *account.client, *messageID, text);
  };
}

json::object renderSpecArgument() {
  json::object spec = schema::object({}, {}, false);
  spec["description"] =
      "a rich UI message: an object with \"root\", \"elements\" and \"state\", as the "
      "catalog_prompt prompt describes";
  return spec;
}

Tool whoamiTool() {
  return {
      .name = "whoami",
      .title = "Who am I",
      .description =
          "Show the norvel account this server acts as (user ID, account ID, public "
          "username), the server it talks to, and the master: the person this agent "
          "works for, who receives messages when no recipient is named.",
      .inputSchema = schema::object({}, {}, true),
      .outputSchema = schema::object(
          {{"user", schema::user()},
           {"server_url", schema::string()},
           {"master", schema::string("username of the default recipient; absent when none")}},
          {"user", "server_url"}),
      .annotations = hints(true, false, true),
      .run = [](const Context& context, const Account& account,
                const Arguments&) -> Result<json::object> {
        auto me = account.client->me(context);
        if (!me)
          return fail(me.error());
        json::object result{{"user", jsonRecord(*me)}, {"server_url", account.client->serverURL()}};
        if (!account.master.empty())
          result["master"] = account.master;
        return result;
      },
  };
}

Tool listConversationsTool() {
  return {
      .name = "list_conversations",
      .title = "List conversations",
      .description =
          "List this account's direct conversations, most recently active first, "
          "each with the other user and the last message.",
      .inputSchema = schema::object(
          {{"limit", schema::integer(1, kMaxConversationPage,
                                     "how many conversations to list (default 50)")}},
          {}, true),
      .outputSchema = schema::object(
          {{"conversations", schema::list(schema::conversationSummary())}}, {"conversations"}),
      .annotations = hints(true, false, true),
      .run = [](const Context& context, const Account& account,
                const Arguments& arguments) -> Result<json::object> {
        auto limit = arguments.integer("limit", 1, kMaxConversationPage);
        if (!limit)
          return fail(limit.error());
        auto summaries = account.client->listConversations(context, limit->value_or(0));
        if (!summaries)
          return fail(summaries.error());
        return json::object{{"conversations", jsonRecords(*summaries)}};
      },
  };
}

Result<json::object> runSendMessage(const Context& context, const Account& account,
                                    const Arguments& arguments, const SendLimits& limits) {
  auto to = otherUsername(arguments, "to", account);
  if (!to)
    return fail(to.error());
  if (auto allowed = checkRecipient(*to, account, limits.toMasterOnly); !allowed)
    return fail(allowed.error());
  auto text = arguments.text("text");
  if (!text)
    return fail(text.error());
  auto attachments = arguments.textList("attachments");
  if (!attachments)
    return fail(attachments.error());
  const json::value* spec = arguments.value("json_render_spec");
  if (*text && spec != nullptr)
    return fail("give exactly one of text or json_render_spec, not both");
  if (!*text && spec == nullptr && attachments->empty())
    return fail("give text or json_render_spec (attachments are optional)");

  // The content goes first as its own message, except that text with attachments becomes the
  // first attachment's caption.
  std::optional<api::SendMessageRequest> request;
  std::optional<std::string> caption;
  if (spec != nullptr) {
    if (!spec->is_object() && !spec->is_string())
      return fail("json_render_spec must be a JSON object");
    const std::string specText =
        spec->is_string() ? std::string(spec->get_string()) : json::serialize(*spec);
    auto built = cmd::buildSendMessageRequest(specText, "json_render");
    if (!built)
      return fail(built.error());
    request = std::move(*built);
  } else if (*text && attachments->empty()) {
    auto built = cmd::buildSendMessageRequest(**text, "text");
    if (!built)
      return fail(built.error());
    request = std::move(*built);
  } else if (*text && !(*text)->empty()) {
    caption = **text;
  }
  // Every file is checked before anything is sent: a refused one stops the whole call.
  std::vector<std::string> files;
  if (!attachments->empty()) {
    auto roots = limits.roots.current(context);
    if (!roots)
      return fail(roots.error());
    auto resolved = resolveInsideRoots(*attachments, *roots);
    if (!resolved)
      return fail(resolved.error());
    files = std::move(*resolved);
  }

  auto details = openConversation(context, account, *to);
  if (!details)
    return fail(details.error());
  const std::string& conversationID = details->conversation.id;
  json::array sent;
  auto partial = [&sent](const Error& error) {
    if (sent.empty())
      return error;
    return error.wrap("sent " + std::to_string(sent.size()) + " message(s) (" +
                      json::serialize(sent) + "), then failed");
  };
  if (request) {
    auto message = account.client->sendMessage(context, conversationID, *request);
    if (!message)
      return fail(message.error());
    sent.push_back(jsonRecord(*message));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    auto message =
        account.client->sendAttachmentMessage(context, conversationID, caption, files[i]);
    if (!message)
      return fail(partial(message.error().wrap("send attachment " + quoteText((*attachments)[i]))));
    caption.reset();
    sent.push_back(jsonRecord(*message));
  }
  return json::object{
      {"conversation_id", conversationID}, {"to", *to}, {"messages", std::move(sent)}};
}

Tool sendMessageTool(const SendLimits& limits) {
  std::string description =
      "Send a direct message to a user by username, or to the master when \"to\" is left "
      "out. Give exactly one of \"text\" (plain text) or \"json_render_spec\" (a rich UI "
      "message; read the catalog_prompt prompt or resource first to learn its format), and "
      "optionally \"attachments\": paths of local files to upload, each sent as its own "
      "message (text becomes the first file's caption). Only files inside the client's roots "
      "(or, for a client without roots, the directories norvel-mcp was started with) can be "
      "attached, symbolic links followed; a file outside them fails the whole call and nothing "
      "is sent. The result lists the stored messages with their IDs: to wait for the answer, "
      "pass the last one's ID as \"after_message_id\" to wait_for_message.";
  if (limits.toMasterOnly)
    description += " This agent may send only to its master.";
  return {
      .name = "send_message",
      .title = "Send a message",
      .description = std::move(description),
      .inputSchema = schema::object(
          {{"to", schema::string("recipient's username; default: the master")},
           {"text", schema::string("plain-text message")},
           {"json_render_spec", renderSpecArgument()},
           {"attachments", schema::list(schema::string(),
                                        "paths of files to attach (absolute paths are safest)")}},
          {}, true),
      .outputSchema = schema::object({{"conversation_id", schema::string()},
                                      {"to", schema::string()},
                                      {"messages", schema::list(schema::message())}},
                                     {"conversation_id", "to", "messages"}),
      .annotations = hints(false, false, false),
      .run =
          [limits](const Context& context, const Account& account, const Arguments& arguments) {
            return runSendMessage(context, account, arguments, limits);
          },
  };
}

Result<json::object> runReadMessages(const Context& context, const Account& account,
                                     const Arguments& arguments) {
  auto with = otherUsername(arguments, "with", account);
  if (!with)
    return fail(with.error());
  auto limit = arguments.integer("limit", 1, kMaxMessagePage);
  if (!limit)
    return fail(limit.error());
  auto before = arguments.text("before");
  if (!before)
    return fail(before.error());
  auto after = arguments.text("after_message_id");
  if (!after)
    return fail(after.error());
  const bool forward = *after && !(*after)->empty();
  if (forward && *before && !(*before)->empty())
    return fail("give at most one of before and after_message_id");
  auto details = openConversation(context, account, *with);
  if (!details)
    return fail(details.error());
  const std::string& conversationID = details->conversation.id;
  json::object result{{"conversation_id", conversationID}, {"with", *with}};
  const size_t count = static_cast<size_t>(limit->value_or(kDefaultMessagePage));
  if (!forward) {
    auto page = account.client->listMessages(context, conversationID, before->value_or(""),
                                             static_cast<int64_t>(count));
    if (!page)
      return fail(page.error());
    result["messages"] = jsonRecords(*page);
    return result;
  }
  auto newer = readNewerMessages(context, *account.client, conversationID, **after);
  if (!newer)
    return fail(newer.error());
  const bool more = newer->messages.size() > count;
  if (more)
    newer->messages.resize(count);
  result["messages"] = jsonRecords(newer->messages);
  result["more"] = more;
  return result;
}

Tool readMessagesTool() {
  return {
      .name = "read_messages",
      .title = "Read messages",
      .description =
          "Read the messages of the conversation with a user (default: the master), "
          "newest first. For older ones pass the ID of the oldest message you have as "
          "\"before\". To catch up on what was written since a message you know (while you "
          "were not running, say), pass its ID as \"after_message_id\" instead: the messages "
          "newer than it come oldest first, and \"more\" says whether newer ones remain (pass "
          "the last one's ID to go on).",
      .inputSchema = schema::object(
          {{"with", schema::string("the other user's username; default: the master")},
           {"limit", schema::integer(1, kMaxMessagePage, "how many messages (default 20)")},
           {"before", schema::string("list only messages older than this message ID")},
           {"after_message_id",
            schema::string("list only messages newer than this message ID, oldest first")}},
          {}, true),
      .outputSchema = schema::object(
          {{"conversation_id", schema::string()},
           {"with", schema::string()},
           {"messages", schema::list(schema::messageDetails())},
           {"more", schema::boolean("with after_message_id: newer messages remain")}},
          {"conversation_id", "with", "messages"}),
      .annotations = hints(true, false, true),
      .run = runReadMessages,
  };
}

Tool reactTool() {
  return {
      .name = "react",
      .title = "React to a message",
      .description =
          "Add an emoji reaction to a message. Reacting again with the same emoji "
          "removes it; the result's \"action\" says which happened.",
      .inputSchema = schema::object(
          {{"message_id", messageIDArgument()}, {"emoji", schema::string("for example 👍")}},
          {"message_id", "emoji"}, true),
      .outputSchema = schema::object({{"action", schema::string("\"added\" or \"removed\"")},
                                      {"reaction", schema::reaction()}},
                                     {"action", "reaction"}),
      .annotations = hints(false, false, false),
      .run = onMessage(
          "emoji",
          [](const Context& context, const api::Client& client, const std::string& messageID,
             const std::string& emoji) -> Result<json::object> {
            auto toggled = client.addReactionWithRequest(context, messageID, {emoji});
            if (!toggled)
              return fail(toggled.error());
            const std::string action = toggled->action.empty() ? "added" : toggled->action;
            return json::object{{"action", action}, {"reaction", jsonRecord(toggled->reaction)}};
          }),
  };
}

Tool unreactTool() {
  return {
      .name = "unreact",
      .title = "Remove a reaction",
      .description = "Remove your emoji reaction from a message.",
      .inputSchema = schema::object(
          {{"message_id", messageIDArgument()}, {"emoji", schema::string("the emoji to remove")}},
          {"message_id", "emoji"}, true),
      .outputSchema = schema::object(
          {{"action", schema::string("\"removed\"")}, {"reaction", schema::reaction()}},
          {"action", "reaction"}),
      .annotations = hints(false, false, true),
      .run = onMessage(
          "emoji",
          [](const Context& context, const api::Client& client, const std::string& messageID,
             const std::string& emoji) -> Result<json::object> {
            auto removed = client.removeReaction(context, messageID, emoji);
            if (!removed)
              return fail(removed.error());
            return json::object{{"action", "removed"}, {"reaction", jsonRecord(*removed)}};
          }),
  };
}

Tool editMessageTool() {
  return {
      .name = "edit_message",
      .title = "Edit a message",
      .description = "Replace the text of a message you sent.",
      .inputSchema = schema::object(
          {{"message_id", messageIDArgument()}, {"text", schema::string("the new text")}},
          {"message_id", "text"}, true),
      .outputSchema = schema::object({{"message", schema::message()}}, {"message"}),
      .annotations = hints(false, true, true),
      .run = onMessage(
          "text",
          [](const Context& context, const api::Client& client, const std::string& messageID,
             const std::string& text) -> Result<json::object> {
            auto edited = client.editMessageWithRequest(context, messageID, {text});
            if (!edited)
              return fail(edited.error());
            return json::object{{"message", jsonRecord(*edited)}};
          }),
  };
}

Tool deleteMessageTool() {
  return {
      .name = "delete_message",
      .title = "Delete a message",
      .description = "Delete a message you sent; it stays in the conversation marked deleted.",
      .inputSchema = schema::object({{"message_id", messageIDArgument()}}, {"message_id"}, true),
      .outputSchema = schema::object({{"message", schema::message()}}, {"message"}),
      .annotations = hints(false, true, true),
      .run =
          onMessage("",
                    [](const Context& context, const api::Client& client,
                       const std::string& messageID, const std::string&) -> Result<json::object> {
                      auto deleted = client.deleteMessage(context, messageID);
                      if (!deleted)
                        return fail(deleted.error());
                      return json::object{{"message", jsonRecord(*deleted)}};
                    }),
  };
}

}  // namespace

std::vector<Tool> makeTools(EventSourceOpener openEvents, SendLimits limits) {
  std::vector<Tool> tools;
  tools.push_back(whoamiTool());
  tools.push_back(listConversationsTool());
  tools.push_back(sendMessageTool(limits));
  tools.push_back(readMessagesTool());
  if (openEvents) {
    tools.push_back(waitForMessageTool(openEvents));
    tools.push_back(askPersonTool(std::move(openEvents), limits));
  }
  tools.push_back(reactTool());
  tools.push_back(unreactTool());
  tools.push_back(editMessageTool());
  tools.push_back(deleteMessageTool());
  return tools;
}

}  // namespace norvel::mcp
