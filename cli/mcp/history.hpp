// A conversation's messages newer than a cursor message, oldest first. The server pages only
// backward (newest first, "before" a message), so pages are read from the newest one until the
// cursor is met; the cursor is checked first, so a wrong one costs one request, not a walk
// through the whole conversation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/api/client.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace norvel::mcp {

// The most messages read newer than a cursor: past it the caller is told to page instead.
inline constexpr size_t kMaxNewerMessages = 5000;

// Identifies the failures that reading again cannot mend: a cursor outside the conversation, or
// too many messages newer than it.
inline const Error kCursorUnusable = Error::sentinel("cursor unusable");

struct NewerMessages {
  std::vector<api::MessageDetails> messages;  // newer than the cursor, oldest first
  std::optional<api::MessageDetails> cursor;  // the cursor message itself
};

// Every message newer than `afterMessageID`, or the whole conversation without one. Fails with
// "after_message_id ... is not a message of this conversation" or "more than N messages are
// newer than ..." (both kCursorUnusable), or with the client's errors.
Result<NewerMessages> readNewerMessages(const Context& context, const api::Client& client,
                                        std::string_view conversationID,
                                        const std::optional<std::string>& afterMessageID);

// The conversation's newest message, or none when it is empty.
Result<std::optional<api::MessageDetails>> newestMessage(const Context& context,
                                                         const api::Client& client,
                                                         std::string_view conversationID);

}  // namespace norvel::mcp
