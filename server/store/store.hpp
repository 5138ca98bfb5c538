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
#include "server/store/db/connection.hpp"

namespace norvel::store {

// The addressed row does not exist (or an update or delete touched none).
inline const Error kNotFound = Error::sentinel("not found");
// The row exists but the actor may not use it.
inline const Error kForbidden = Error::sentinel("forbidden");
// Another row already holds a unique value (an account ID, a username): the write lost to a
// concurrent one or to a row written earlier. Carried, through the step prefixes, by the failed
// operation's error, so callers test it with `is(kConflict)`.
inline const Error kConflict = db::kUniqueViolation;

// Safe for concurrent use; every operation takes the caller's request context, and ends by its
// deadline. An operation that writes is one unit: all of it is kept, durably, before it returns
// success, or none of it. Where the work runs is the store's affair (SQLite: reads in place,
// writes on its writer thread; PostgreSQL: threads of its own); a request's fiber waits for it
// suspended, any other caller blocked. Besides each operation's own errors (kNotFound,
// kForbidden, kConflict), any may fail with the context's error, "database is closed", or a
// full queue of waiting operations. Text with a NUL character is never stored nor matched: an
// operation given one fails with kNotFound and changes nothing, on either database.
class Store {
 public:
  virtual ~Store() = default;

  virtual Result<void> close() = 0;
  virtual Result<models::Message> createMessage(const Context& ctx,
                                                const models::CreateMessageParams& params) = 0;
  virtual Result<models::Session> createSession(const Context& ctx,
                                                const models::CreateSessionParams& params) = 0;
  virtual Result<models::User> createUser(const Context& ctx,
                                          const models::CreateUserParams& params) = 0;
  virtual Result<void> deletePushSubscriptionByEndpoint(const Context& ctx,
                                                        std::string_view endpoint) = 0;
  virtual Result<void> deletePushSubscriptionByEndpointForUser(const Context& ctx,
                                                               std::string_view userID,
                                                               std::string_view endpoint) = 0;
  virtual Result<void> deleteSessionByToken(const Context& ctx, std::string_view token) = 0;
  virtual Result<models::ConversationDetails> getConversationByIDForUser(
      const Context& ctx, const models::GetConversationForUserParams& params) = 0;
  virtual Result<models::Message> getMessageByIDForUser(
      const Context& ctx, const models::GetMessageForUserParams& params) = 0;
  virtual Result<models::Conversation> getOrCreateDirectConversation(
      const Context& ctx, const models::GetOrCreateDirectConversationParams& params) = 0;
  virtual Result<models::Session> getSessionByToken(const Context& ctx, std::string_view token) = 0;
  virtual Result<models::User> getUserByAccountID(const Context& ctx,
                                                  std::string_view accountID) = 0;
  virtual Result<models::User> getUserByID(const Context& ctx, std::string_view userID) = 0;
  virtual Result<models::User> getUserBySessionToken(const Context& ctx,
                                                     std::string_view token) = 0;
  virtual Result<models::User> getUserByUsername(const Context& ctx, std::string_view username) = 0;
  virtual Result<std::vector<models::ConversationSummary>> listConversationsByUser(
      const Context& ctx, const models::ListUserConversationsParams& params) = 0;
  virtual Result<std::vector<models::MessageDetails>> listMessagesByConversation(
      const Context& ctx, const models::ListConversationMessagesParams& params) = 0;
  virtual Result<std::vector<models::PushSubscription>> listPushSubscriptionsByUser(
      const Context& ctx, std::string_view userID) = 0;
  virtual Result<models::Reaction> removeMessageReaction(
      const Context& ctx, const models::RemoveMessageReactionParams& params) = 0;
  virtual Result<std::vector<models::User>> searchUsersByUsername(
      const Context& ctx, const models::SearchUsersParams& params) = 0;
  virtual Result<models::Message> softDeleteMessage(
      const Context& ctx, const models::SoftDeleteMessageParams& params) = 0;
  virtual Result<models::ToggleReactionResult> toggleMessageReaction(
      const Context& ctx, const models::ToggleMessageReactionParams& params) = 0;
  virtual Result<models::Conversation> updateConversationTitle(
      const Context& ctx, const models::UpdateConversationTitleParams& params) = 0;
  virtual Result<models::Message> updateMessage(const Context& ctx,
                                                const models::UpdateMessageParams& params) = 0;
  virtual Result<models::User> updateUsername(const Context& ctx,
                                              const models::UpdateUsernameParams& params) = 0;
  virtual Result<models::PushSubscription> upsertPushSubscription(
      const Context& ctx, const models::UpsertPushSubscriptionParams& params) = 0;
};

}  // namespace norvel::store
