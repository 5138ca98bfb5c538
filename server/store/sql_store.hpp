// The one SQL implementation of Store, over either database. The SQLite and PostgreSQL stores
// are this class with a different database handle, migration list and dialect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/store/db/pool.hpp"
#include "server/store/dialect.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"

namespace norvel::store {

class SQLStore final : public Store {
 public:
  SQLStore(std::unique_ptr<db::Database> database, const Dialect& dialect);
  ~SQLStore() override;

  // Brings the schema up to the newest migration of `migrations`.
  Result<void> migrate(const Context& ctx, const std::vector<Migration>& migrations);

  Result<void> Close() override;
  Result<models::Message> CreateMessage(const Context& ctx,
                                        const models::CreateMessageParams& params) override;
  Result<models::Session> CreateSession(const Context& ctx,
                                        const models::CreateSessionParams& params) override;
  Result<models::User> CreateUser(const Context& ctx,
                                  const models::CreateUserParams& params) override;
  Result<void> DeletePushSubscriptionByEndpoint(const Context& ctx,
                                                std::string_view endpoint) override;
  Result<void> DeletePushSubscriptionByEndpointForUser(const Context& ctx, std::string_view userID,
                                                       std::string_view endpoint) override;
  Result<void> DeleteSessionByToken(const Context& ctx, std::string_view token) override;
  Result<models::ConversationDetails> GetConversationByIDForUser(
      const Context& ctx, const models::GetConversationForUserParams& params) override;
  Result<models::Message> GetMessageByIDForUser(
      const Context& ctx, const models::GetMessageForUserParams& params) override;
  Result<models::Conversation> GetOrCreateDirectConversation(
      const Context& ctx, const models::GetOrCreateDirectConversationParams& params) override;
  Result<models::Session> GetSessionByToken(const Context& ctx, std::string_view token) override;
  Result<models::User> GetUserByAccountID(const Context& ctx, std::string_view accountID) override;
  Result<models::User> GetUserByID(const Context& ctx, std::string_view userID) override;
  Result<models::User> GetUserBySessionToken(const Context& ctx, std::string_view token) override;
  Result<models::User> GetUserByUsername(const Context& ctx, std::string_view username) override;
  Result<std::vector<models::ConversationSummary>> ListConversationsByUser(
      const Context& ctx, const models::ListUserConversationsParams& params) override;
  Result<std::vector<models::MessageDetails>> ListMessagesByConversation(
      const Context& ctx, const models::ListConversationMessagesParams& params) override;
  Result<std::vector<models::PushSubscription>> ListPushSubscriptionsByUser(
      const Context& ctx, std::string_view userID) override;
  Result<models::Reaction> RemoveMessageReaction(
      const Context& ctx, const models::RemoveMessageReactionParams& params) override;
  Result<std::vector<models::User>> SearchUsersByUsername(
      const Context& ctx, const models::SearchUsersParams& params) override;
  Result<models::Message> SoftDeleteMessage(const Context& ctx,
                                            const models::SoftDeleteMessageParams& params) override;
  Result<models::ToggleReactionResult> ToggleMessageReaction(
      const Context& ctx, const models::ToggleMessageReactionParams& params) override;
  Result<models::Conversation> UpdateConversationTitle(
      const Context& ctx, const models::UpdateConversationTitleParams& params) override;
  Result<models::Message> UpdateMessage(const Context& ctx,
                                        const models::UpdateMessageParams& params) override;
  Result<models::User> UpdateUsername(const Context& ctx,
                                      const models::UpdateUsernameParams& params) override;
  Result<models::PushSubscription> UpsertPushSubscription(
      const Context& ctx, const models::UpsertPushSubscriptionParams& params) override;

 private:
  // A connection for an operation that writes (held for the whole operation, its reads
  // included), or for one that only reads.
  Result<db::Lease> writer(const Context& ctx);
  Result<db::Lease> reader(const Context& ctx);

  // Applies an edit or soft delete that matched `changed` rows of the actor's own messages.
  Result<models::Message> afterSenderUpdate(const Context& ctx, db::Lease& conn,
                                            std::string_view messageID, int64_t changed);

  std::unique_ptr<db::Database> db_;
  Dialect dialect_;
  std::string searchUsersSQL_;
};

}  // namespace norvel::store
