#include "cli/mcp/ask_tool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <tuple>

#include "cli/cmd/send_resolution.hpp"
#include "cli/mcp/history.hpp"
#include "cli/mcp/reply_waiter.hpp"
#include "cli/mcp/schemas.hpp"
#include "cli/mcp/tool_support.hpp"
#include "cli/mcp/wait_tool.hpp"
#include "common/quote.hpp"
#include "common/text.hpp"

namespace norvel::mcp {

namespace json = boost::json;

namespace {

constexpr size_t kMaxChoices = 12;  // as many buttons as a card shows
constexpr size_t kMaxDetails = 20;
constexpr std::string_view kCardKey = "approval";
constexpr std::string_view kVariants[] = {"primary", "secondary", "destructive"};

struct Choice {
  std::string label;
  std::string value;
  std::string variant;  // empty: the card's default
};

std::vector<Choice> defaultChoices() {
  return {{"Approve", "approve", "primary"}, {"Deny", "deny", "destructive"}};
}

// One text member of a choice object, trimmed; `required` ones must not be blank.
Result<std::string> choiceText(const json::object& choice, std::string_view key, size_t index,
                               bool required) {
  const json::value* found = choice.if_contains(key);
  if (found == nullptr || found->is_null()) {
    if (required)
      return fail(fmt::format("choices[{}] needs \"{}\"", index, key));
    return std::string();
  }
  if (!found->is_string())
    return fail(fmt::format("choices[{}].{} must be a string", index, key));
  std::string text = trimmed(std::string_view(found->get_string()));
  if (required && text.empty())
    return fail(fmt::format("choices[{}].{} must not be blank", index, key));
  return text;
}

// Choice number `index` of the "choices" argument.
Result<Choice> readChoice(const json::value& given, size_t index) {
  const json::object* fields = given.if_object();
  if (fields == nullptr)
    return fail(fmt::format("choices[{}] must be an object {{label, value, variant?}}", index));
  for (const auto& member : *fields) {
    if (member.key() != "label" && member.key() != "value" && member.key() != "variant")
      return fail(fmt::format("unknown argument \"choices[{}].{}\"", index, member.key()));
  }
  Choice choice;
  for (auto [key, into, required] :
       {std::tuple{"label", &choice.label, true}, std::tuple{"value", &choice.value, true},
        std::tuple{"variant", &choice.variant, false}}) {
    auto text = choiceText(*fields, key, index, required);
    if (!text)
      return fail(text.error());
    *into = std::move(*text);
  }
  if (!choice.variant.empty() && std::find(std::begin(kVariants), std::end(kVariants),
                                           choice.variant) == std::end(kVariants)) {
    return fail(
        fmt::format("choices[{}].variant must be primary, secondary or destructive", index));
  }
  return choice;
}

Result<std::vector<Choice>> readChoices(const Arguments& arguments) {
  const json::value* given = arguments.value("choices");
  if (given == nullptr)
    return defaultChoices();
  const json::array* list = given->if_array();
  if (list == nullptr || list->empty() || list->size() > kMaxChoices) {
    return fail(fmt::format("choices must be a list of 1 to {} {{label, value, variant?}} objects",
                            kMaxChoices));
  }
  std::vector<Choice> choices;
  for (size_t i = 0; i < list->size(); ++i) {
    auto choice = readChoice((*list)[i], i);
    if (!choice)
      return fail(choice.error());
    // A reply is matched to a value: two alike would make it ambiguous.
    for (const Choice& earlier : choices) {
      if (equalFoldASCII(earlier.value, choice->value))
        return fail("choices must have distinct values: " + quoteText(choice->value) + " repeats");
    }
    choices.push_back(std::move(*choice));
  }
  return choices;
}

// The card as a rich message: one ApprovalCard with a button per choice; a button answers with
// its value as a text message.
json::object approvalCard(const std::string& question, const std::vector<std::string>& details,
                          const std::vector<Choice>& choices) {
  json::array actions;
  for (const Choice& choice : choices) {
    json::object action{{"label", choice.label}, {"value", choice.value}};
    if (!choice.variant.empty())
      action["variant"] = choice.variant;
    actions.push_back(std::move(action));
  }
  json::object props{{"title", question},
                     {"actions", std::move(actions)},
                     {"replyHint", "Choose an answer, or reply in your own words."}};
  if (!details.empty())
    props["details"] = json::array(details.begin(), details.end());
  json::object card{
      {"type", "ApprovalCard"}, {"props", std::move(props)}, {"children", json::array{}}};
  return {{"root", kCardKey},
          {"elements", json::object{{kCardKey, std::move(card)}}},
          {"state", json::object{}}};
}

// The choices of a card this agent sent earlier, read back from its message.
Result<std::vector<Choice>> choicesOfCard(const api::MessageDetails& card,
                                          const std::string& myID) {
  const auto notACard = [&card] {
    return fail("after_message_id " + quoteText(card.message.id) +
                " is not a card that ask_person sent; pass the message_id an earlier ask_person "
                "returned");
  };
  if (card.message.kind != "json_render" || trimSpace(card.message.senderID) != myID)
    return notACard();
  std::error_code error;
  const json::value spec = json::parse(card.message.jsonRenderSpec, error);
  const json::value* element = nullptr;
  if (!error && spec.is_object()) {
    const json::value* elements = spec.get_object().if_contains("elements");
    if (elements != nullptr && elements->is_object())
      element = elements->get_object().if_contains(kCardKey);
  }
  const json::value* props = element != nullptr && element->is_object()
                                 ? element->get_object().if_contains("props")
                                 : nullptr;
  const json::value* actions =
      props != nullptr && props->is_object() ? props->get_object().if_contains("actions") : nullptr;
  if (actions == nullptr || !actions->is_array())
    return notACard();
  std::vector<Choice> choices;
  for (const json::value& action : actions->get_array()) {
    const json::object* fields = action.if_object();
    const json::value* label = fields != nullptr ? fields->if_contains("label") : nullptr;
    const json::value* value = fields != nullptr ? fields->if_contains("value") : nullptr;
    if (label == nullptr || value == nullptr || !label->is_string() || !value->is_string())
      return notACard();
    choices.push_back({std::string(label->get_string()), std::string(value->get_string()), ""});
  }
  return choices;
}

// The choice a reply names: its text (trimmed, case aside) is a choice's value, or else its
// label (a person may type what the button says).
const Choice* chosen(const std::vector<Choice>& choices, std::string_view reply) {
  const std::string_view text = trimSpace(reply);
  for (const Choice& choice : choices) {
    if (equalFoldASCII(text, choice.value))
      return &choice;
  }
  for (const Choice& choice : choices) {
    if (equalFoldASCII(text, choice.label))
      return &choice;
  }
  return nullptr;
}

// The card a wait is for, and the answers it offers.
struct Card {
  std::string id;
  std::vector<Choice> choices;
};

// Sends the question as a new card.
Result<Card> sendCard(const Context& context, const Account& account, const ConversationPeer& peer,
                      const Arguments& arguments) {
  auto question = arguments.text("question");
  if (!question)
    return fail(question.error());
  if (!*question || (*question)->empty())
    return fail("question is required (or after_message_id, to go on waiting for a card)");
  auto details = arguments.textList("details");
  if (!details)
    return fail(details.error());
  if (details->size() > kMaxDetails)
    return fail(fmt::format("details must list at most {} texts", kMaxDetails));
  auto choices = readChoices(arguments);
  if (!choices)
    return fail(choices.error());
  auto request = cmd::buildSendMessageRequest(
      json::serialize(approvalCard(**question, *details, *choices)), "json_render");
  if (!request)
    return fail(request.error());
  auto sent = account.client->sendMessage(context, peer.conversationID, *request);
  if (!sent)
    return fail(sent.error());
  return Card{sent->id, std::move(*choices)};
}

// An earlier card, read back with its own choices.
Result<Card> readCard(const Context& context, const Account& account, const ConversationPeer& peer,
                      const std::string& cardID) {
  auto read = readNewerMessages(context, *account.client, peer.conversationID, cardID);
  if (!read)
    return fail(read.error());
  auto choices = choicesOfCard(*read->cursor, peer.myID);
  if (!choices)
    return fail(choices.error());
  return Card{cardID, std::move(*choices)};
}

json::object answerResult(const Card& card, const ReplyOutcome& outcome, int64_t timeout) {
  json::object result{{"message_id", card.id}};
  if (outcome.messages.empty()) {
    result["status"] = "timeout";
    result["timeout_seconds"] = timeout;
    return result;
  }
  // The first answer counts; what follows is conversation.
  const api::Message& answer = outcome.messages.front();
  const std::string text = answer.content.value_or("");
  result["status"] = "answered";
  result["message"] = jsonRecord(answer);
  if (const Choice* choice = chosen(card.choices, text)) {
    result["choice"] = choice->value;
  } else {
    result["choice"] = nullptr;
    result["text"] = trimmed(text);
  }
  return result;
}

Result<json::object> runAsk(const Context& context, const Account& account,
                            const Arguments& arguments, const EventSourceOpener& openEvents,
                            const SendLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  auto given = readWaitArguments(arguments, account);
  if (!given)
    return fail(given.error());
  const std::string& with = given->with;
  const int64_t timeout = given->timeoutSeconds;
  if (!given->afterMessageID) {
    if (auto allowed = checkRecipient(with, account, limits.toMasterOnly); !allowed)
      return fail(allowed.error());
  }
  auto peer = conversationPeer(context, account, with);
  if (!peer)
    return fail(peer.error());
  auto card = given->afterMessageID ? readCard(context, account, *peer, *given->afterMessageID)
                                    : sendCard(context, account, *peer, arguments);
  if (!card)
    return fail(card.error());

  ReplyWait wait{
      .conversationID = peer->conversationID,
      .otherUserID = peer->otherID,
      .afterMessageID = card->id,
      .deadline = start + std::chrono::seconds(timeout),
      .onRenewed = waitProgress(context, start, timeout, "waiting for " + with + " to answer"),
  };
  auto outcome = waitForReplies(context, account, openEvents, wait);
  if (!outcome)
    return fail(outcome.error());
  json::object result = answerResult(*card, *outcome, timeout);
  result["conversation_id"] = peer->conversationID;
  result["with"] = with;
  return result;
}

json::object choiceSchema() {
  return schema::object(
      {{"label", schema::string("the button's text")},
       {"value", schema::string("the answer the button sends, returned as "
                                "\"choice\"")},
       {"variant", schema::oneOf({"primary", "secondary", "destructive"}, "the button's look")}},
      {"label", "value"}, true);
}

}  // namespace

Tool askPersonTool(EventSourceOpener openEvents, SendLimits limits) {
  std::string description =
      "Ask a person (default: the master) to decide, and wait for the answer: sends an approval "
      "card with one button per choice (the web app shows them; the person's phone gets a "
      "notification), then waits like wait_for_message. Returns status \"answered\" with "
      "\"choice\" (the value of the button pressed, or of the choice whose value or label they "
      "typed) or, when they wrote something else, \"choice\": null and their \"text\"; or "
      "status \"timeout\" with the card's \"message_id\": call ask_person again with "
      "\"after_message_id\" set to it to go on waiting for the same card without sending it "
      "again.";
  if (limits.toMasterOnly)
    description += " This agent may ask only its master.";
  return {
      .name = "ask_person",
      .title = "Ask a person",
      .description = std::move(description),
      .inputSchema = schema::object(
          {{"question", schema::string("the decision to make, as the card's title (required "
                                       "unless after_message_id is given)")},
           {"details", schema::list(schema::string(), "lines of context shown under it")},
           {"choices", schema::list(choiceSchema(),
                                    "the answers offered (default: Approve "
                                    "and Deny, values \"approve\" and "
                                    "\"deny\")")},
           {"with", schema::string("the person's username; default: the master")},
           {"timeout_seconds", waitTimeoutSchema()},
           {"after_message_id",
            schema::string("the message_id of a card an earlier ask_person sent: wait for "
                           "its answer, with that card's choices, instead of asking again")}},
          {}, true),
      .outputSchema = schema::object(
          {{"status", schema::string("\"answered\" or \"timeout\"")},
           {"choice", schema::nullable(
                          schema::string("the value chosen; null when the answer was other text"))},
           {"text", schema::string("the answer's text, when it names no choice")},
           {"message", schema::message()},
           {"message_id", schema::string("the card's message ID")},
           {"conversation_id", schema::string()},
           {"with", schema::string()},
           {"timeout_seconds", schema::integer(1, kMaxWaitSeconds)}},
          {"status", "message_id", "conversation_id", "with"}),
      .annotations = {{"readOnlyHint", false},
                      {"destructiveHint", false},
                      {"idempotentHint", false},
                      {"openWorldHint", true}},
      .run =
          [openEvents, limits](const Context& context, const Account& account,
                               const Arguments& arguments) {
            return runAsk(context, account, arguments, openEvents, limits);
          },
  };
}

}  // namespace norvel::mcp
