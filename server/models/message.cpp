#include "server/models/message.hpp"

namespace norvel::models {

void ApplyAttachmentFallbacks(Message* message) {
  if (message == nullptr) return;
  if (!message->Attachments.empty()) {
    message->AttachmentURL = message->Attachments.front().URL;
    message->AttachmentType = message->Attachments.front().Type;
  } else if (message->AttachmentURL && message->AttachmentType) {
    message->Attachments = {MessageAttachment{*message->AttachmentURL, *message->AttachmentType}};
  }
}

}  // namespace norvel::models
