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
  std::string ID;
  std::string AccountID;
  std::string Username;
  std::string PasswordHash;
  Time CreatedAt;
};

struct CreateSessionParams {
  std::string Token;
  std::string UserID;
  Time CreatedAt;
};

struct UpdateUsernameParams {
  std::string UserID;
  std::string Username;
  Time UpdatedAt;
};

struct SearchUsersParams {
  std::string Query;
  int64_t Limit = 0;
};

struct ListUserConversationsParams {
  std::string UserID;
  int64_t Limit = 0;
};

struct GetOrCreateDirectConversationParams {
  std::string ConversationID;
  std::string CurrentUserID;
  std::string TargetUserID;
  Time CreatedAt;
};

struct GetConversationForUserParams {
  std::string ConversationID;
  std::string UserID;
};

struct UpdateConversationTitleParams {
  std::string ConversationID;
  std::string ActorUserID;
  std::string Title;
};

struct ListConversationMessagesParams {
  std::string ConversationID;
  std::string UserID;
  std::optional<std::string> BeforeMessageID;
  int64_t Limit = 0;
};

struct GetMessageForUserParams {
  std::string MessageID;
  std::string UserID;
};

struct CreateMessageParams {
  std::string ID;
  std::string ConversationID;
  std::string SenderID;
  std::optional<std::string> Content;
  MessageKind Kind;
  RawJSON JSONRenderSpec;
  std::vector<MessageAttachment> Attachments;
  std::optional<std::string> AttachmentURL;
  std::optional<models::AttachmentType> AttachmentType;
  Time CreatedAt;
  Time UpdatedAt;
};

struct UpdateMessageParams {
  std::string MessageID;
  std::string ActorUserID;
  std::string Content;
  Time UpdatedAt;
};

struct SoftDeleteMessageParams {
  std::string MessageID;
  std::string ActorUserID;
  Time UpdatedAt;
};

struct ToggleMessageReactionParams {
  std::string ReactionID;
  std::string MessageID;
  std::string ActorUserID;
  std::string Emoji;
  Time CreatedAt;
};

struct RemoveMessageReactionParams {
  std::string MessageID;
  std::string ActorUserID;
  std::string Emoji;
};

struct UpsertPushSubscriptionParams {
  std::string ID;
  std::string UserID;
  std::string Endpoint;
  std::string P256DH;
  std::string Auth;
  std::string UserAgent;
  Time CreatedAt;
  Time UpdatedAt;
};

}  // namespace norvel::models
