// Parameter records of the store operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "server/models/message.hpp"

namespace norvel::models {

struct CreateUserParams {
  std::string id;
  std::string accountID;
  std::string username;
  std::string passwordHash;
  Time createdAt;
};

struct CreateSessionParams {
  std::string token;
  std::string userID;
  Time createdAt;
  // The password hash the caller checked the password against: the session is made only while
  // the user's hash is still this one. Empty: no such condition.
  std::string passwordHash;
};

// A new password hash for a user; a locked user stays locked.
struct SetPasswordHashParams {
  std::string userID;
  std::string passwordHash;
};

struct SetUserLockedParams {
  std::string userID;
  bool locked = false;
};

struct UpdateUsernameParams {
  std::string userID;
  std::string username;
  Time updatedAt;
};

struct SearchUsersParams {
  std::string query;
  int64_t limit = 0;
};

struct ListUserConversationsParams {
  std::string userID;
  int64_t limit = 0;
};

struct GetOrCreateDirectConversationParams {
  std::string conversationID;
  std::string currentUserID;
  std::string targetUserID;
  Time createdAt;
};

struct GetConversationForUserParams {
  std::string conversationID;
  std::string userID;
};

struct UpdateConversationTitleParams {
  std::string conversationID;
  std::string actorUserID;
  std::string title;
};

struct ListConversationMessagesParams {
  std::string conversationID;
  std::string userID;
  std::optional<std::string> beforeMessageID;
  int64_t limit = 0;
};

struct GetMessageForUserParams {
  std::string messageID;
  std::string userID;
};

struct CreateMessageParams {
  std::string id;
  std::string conversationID;
  std::string senderID;
  std::optional<std::string> content;
  MessageKind kind;
  RawJSON jsonRenderSpec;
  std::vector<MessageAttachment> attachments;
  std::optional<std::string> attachmentURL;
  std::optional<models::AttachmentType> attachmentType;
  Time createdAt;
  Time updatedAt;
};

struct UpdateMessageParams {
  std::string messageID;
  std::string actorUserID;
  std::string content;
  Time updatedAt;
};

struct SoftDeleteMessageParams {
  std::string messageID;
  std::string actorUserID;
  Time updatedAt;
};

struct ToggleMessageReactionParams {
  std::string reactionID;
  std::string messageID;
  std::string actorUserID;
  std::string emoji;
  Time createdAt;
};

struct RemoveMessageReactionParams {
  std::string messageID;
  std::string actorUserID;
  std::string emoji;
};

struct UpsertPushSubscriptionParams {
  std::string id;
  std::string userID;
  std::string endpoint;
  std::string p256dh;
  std::string auth;
  std::string userAgent;
  Time createdAt;
  Time updatedAt;
};

}  // namespace norvel::models
