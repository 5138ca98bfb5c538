// The one way to persistent data: every operation of the server on its database.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/models/conversation.hpp"
#include "server/models/message.hpp"
#include "server/models/params.hpp"
#include "server/models/push.hpp"
#include "server/models/user.hpp"

namespace norvel::store {

// The addressed row does not exist (or an update or delete touched none).
inline const Error ErrNotFound = Error::sentinel("not found");
// The row exists but the actor may not use it.
inline const Error ErrForbidden = Error::sentinel("forbidden");

// Safe for concurrent use; every operation takes the caller's request context.
class Store {
 public:
  virtual ~Store() = default;

  virtual Result<void> Close() = 0;
  virtual Result<models::Message> CreateMessage(const Context& ctx,
                                                const models::CreateMessageParams& params) = 0;
  virtual Result<models::Session> CreateSession(const Context& ctx,
                                                const models::CreateSessionParams& params) = 0;
  virtual Result<models::User> CreateUser(const Context& ctx,
                                          const models::CreateUserParams& params) = 0;
  virtual Result<void> DeletePushSubscriptionByEndpoint(const Context& ctx,
                                                        std::string_view endpoint) = 0;
  virtual Result<void> DeletePushSubscriptionByEndpointForUser(const Context& ctx,
                                                               std::string_view userID,
                                                               std::string_view endpoint) = 0;
  virtual Result<void> DeleteSessionByToken(const Context& ctx, std::string_view token) = 0;
  virtual Result<models::ConversationDetails> GetConversationByIDForUser(
      const Context& ctx, const models::GetConversationForUserParams& params) = 0;
  virtual Result<models::Message> GetMessageByIDForUser(
      const Context& ctx, const models::GetMessageForUserParams& params) = 0;
  virtual Result<models::Conversation> GetOrCreateDirectConversation(
      const Context& ctx, const models::GetOrCreateDirectConversationParams& params) = 0;
  virtual Result<models::Session> GetSessionByToken(const Context& ctx, std::string_view token) = 0;
  virtual Result<models::User> GetUserByAccountID(const Context& ctx,
                                                  std::string_view accountID) = 0;
  virtual Result<models::User> GetUserByID(const Context& ctx, std::string_view userID) = 0;
  virtual Result<models::User> GetUserBySessionToken(const Context& ctx,
                                                     std::string_view token) = 0;
  virtual Result<models::User> GetUserByUsername(const Context& ctx, std::string_view username) = 0;
  virtual Result<std::vector<models::ConversationSummary>> ListConversationsByUser(
      const Context& ctx, const models::ListUserConversationsParams& params) = 0;
  virtual Result<std::vector<models::MessageDetails>> ListMessagesByConversation(
      const Context& ctx, const models::ListConversationMessagesParams& params) = 0;
  virtual Result<std::vector<models::PushSubscription>> ListPushSubscriptionsByUser(
      const Context& ctx, std::string_view userID) = 0;
  virtual Result<models::Reaction> RemoveMessageReaction(
      const Context& ctx, const models::RemoveMessageReactionParams& params) = 0;
  virtual Result<std::vector<models::User>> SearchUsersByUsername(
      const Context& ctx, const models::SearchUsersParams& params) = 0;
  virtual Result<models::Message> SoftDeleteMessage(
      const Context& ctx, const models::SoftDeleteMessageParams& params) = 0;
  virtual Result<models::ToggleReactionResult> ToggleMessageReaction(
      const Context& ctx, const models::ToggleMessageReactionParams& params) = 0;
  virtual Result<models::Conversation> UpdateConversationTitle(
      const Context& ctx, const models::UpdateConversationTitleParams& params) = 0;
  virtual Result<models::Message> UpdateMessage(const Context& ctx,
                                                const models::UpdateMessageParams& params) = 0;
  virtual Result<models::User> UpdateUsername(const Context& ctx,
                                              const models::UpdateUsernameParams& params) = 0;
  virtual Result<models::PushSubscription> UpsertPushSubscription(
      const Context& ctx, const models::UpsertPushSubscriptionParams& params) = 0;
};

}  // namespace norvel::store
