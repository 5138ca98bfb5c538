// Where the messages handler hands each newly stored message for notification outside the live
// streams (Web Push to the other participant's browsers). The messages handler calls it once per
// created message, after the message was stored and published and before the answer is written.
#pragma once

#include <string>

#include "server/models/message.hpp"
#include "server/models/user.hpp"

namespace norvel::api {

// Implementations must return at once (any delivery runs in the background under its own
// deadline) and may be called from many request threads at the same time. Nothing they do can
// change the answer to the request.
class MessageNotifier {
 public:
  virtual ~MessageNotifier() = default;

  virtual void notifyConversationMessage(const std::string& conversationID,
                                         const models::UserProfile& sender,
                                         const models::Message& message) = 0;
};

}  // namespace norvel::api
