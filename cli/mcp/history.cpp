#include "cli/mcp/history.hpp"

#include <algorithm>

#include "cli/api/errors.hpp"
#include "common/quote.hpp"

namespace norvel::mcp {

namespace {

constexpr int64_t kPage = 100;  // the server's largest page

Failure unusable(std::string message) {
  return fail(Error(std::move(message), kCursorUnusable.detail()));
}

Failure notInConversation(const std::string& messageID) {
  return unusable("after_message_id " + quoteText(messageID) +
                  " is not a message of this conversation");
}

}  // namespace

Result<NewerMessages> readNewerMessages(const Context& context, const api::Client& client,
                                        std::string_view conversationID,
                                        const std::optional<std::string>& afterMessageID) {
  if (afterMessageID) {
    // The server answers 404 for a cursor outside the conversation.
    auto check = client.listMessages(context, conversationID, *afterMessageID, 1);
    if (!check && api::isAPIStatus(check.error(), 404))
      return notInConversation(*afterMessageID);
    if (!check)
      return fail(check.error());
  }
  NewerMessages newer;
  std::string before;  // empty: from the newest
  for (;;) {
    auto page = client.listMessages(context, conversationID, before, kPage);
    if (!page)
      return fail(page.error());
    for (api::MessageDetails& details : *page) {
      if (afterMessageID && details.message.id == *afterMessageID) {
        newer.cursor = std::move(details);
        std::reverse(newer.messages.begin(), newer.messages.end());
        return newer;
      }
      if (newer.messages.size() >= kMaxNewerMessages) {
        return unusable("more than " + std::to_string(kMaxNewerMessages) +
                        " messages are newer than after_message_id; page through them with "
                        "read_messages and \"before\" instead");
      }
      newer.messages.push_back(std::move(details));
    }
    if (page->size() < static_cast<size_t>(kPage) || page->empty()) {
      if (afterMessageID)
        return notInConversation(*afterMessageID);  // it was there when checked: hardly ever
      std::reverse(newer.messages.begin(), newer.messages.end());
      return newer;
    }
    before = newer.messages.back().message.id;
  }
}

Result<std::optional<api::MessageDetails>> newestMessage(const Context& context,
                                                         const api::Client& client,
                                                         std::string_view conversationID) {
  auto page = client.listMessages(context, conversationID, "", 1);
  if (!page)
    return fail(page.error());
  if (page->empty())
    return std::optional<api::MessageDetails>();
  return std::optional<api::MessageDetails>(std::move(page->front()));
}

}  // namespace norvel::mcp
