// The messages handler's notifier backed by the Web Push service: every new message becomes one
// background notification to the other participant's browsers.
#pragma once

#include <memory>
#include <string>

#include "server/api/message_notifier.hpp"
#include "server/push/service.hpp"

namespace norvel::api {

// Returns at once; safe from many request threads. With push disabled it does nothing at all.
class PushMessageNotifier : public MessageNotifier {
 public:
  explicit PushMessageNotifier(std::shared_ptr<const push::Service> service)
      : service_(std::move(service)) {}

  void notifyConversationMessage(const std::string& conversationID,
                                 const models::UserProfile& sender,
                                 const models::Message& message) override {
    service_->notifyConversationMessage(conversationID, sender, message);
  }

 private:
  std::shared_ptr<const push::Service> service_;
};

}  // namespace norvel::api
