#include "cli/mcp/tool_support.hpp"

#include "common/text.hpp"

namespace norvel::mcp {

Result<std::string> otherUsername(const Arguments& arguments, std::string_view key,
                                  const Account& account) {
  auto given = arguments.text(key);
  if (!given)
    return fail(given.error());
  if (*given && !(*given)->empty())
    return std::move(**given);
  if (!account.master.empty())
    return account.master;
  return fail(std::string(key) +
              " is required: no master is configured (set one with `norvel config set master "
              "<username>`)");
}

Result<void> checkRecipient(std::string_view username, const Account& account, bool toMasterOnly) {
  if (!toMasterOnly)
    return {};
  if (account.master.empty())
    return fail(
        "this agent may send only to its master, and no master is configured (set one "
        "with `norvel config set master <username>`)");
  // The server matches usernames exactly, so an exact comparison names the same user.
  if (trimSpace(username) != account.master)
    return fail("this agent may send only to its master (" + account.master + "), not to " +
                std::string(trimSpace(username)));
  return {};
}

Result<api::ConversationDetails> openConversation(const Context& context, const Account& account,
                                                  std::string_view username) {
  auto details = account.client->openConversationWithRequest(context, {std::string(username)});
  if (!details)
    return fail(details.error());
  if (trimSpace(details->conversation.id).empty())
    return fail("server returned empty conversation ID");
  return details;
}

Result<ConversationPeer> conversationPeer(const Context& context, const Account& account,
                                          std::string_view username) {
  auto me = account.client->me(context);
  if (!me)
    return fail(me.error());
  auto details = openConversation(context, account, username);
  if (!details)
    return fail(details.error());
  const std::string myID = trimmed(me->id);
  const bool meFirst = trimSpace(details->participantA.id) == myID;
  const api::UserProfile& other = meFirst ? details->participantB : details->participantA;
  return ConversationPeer{trimmed(details->conversation.id), myID, trimmed(other.id)};
}

}  // namespace norvel::mcp
