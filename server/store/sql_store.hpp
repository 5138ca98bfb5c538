// The one SQL implementation of Store, over either database. The SQLite and PostgreSQL stores
// are this class with a different database and dialect. Each operation is one function of the
// connection it runs on, handed whole to the database (server/store/db/database.hpp): the ones
// that write run as one unit, all or nothing, wherever the database runs its writes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "server/store/db/database.hpp"
#include "server/store/dialect.hpp"
#include "server/store/store.hpp"

namespace norvel::store {

class SQLStore final : public Store {
 public:
  SQLStore(std::unique_ptr<db::Database> database, const Dialect& dialect);
  ~SQLStore() override;

  Result<void> close() override;
  DatabaseLoad load() override;
  Result<models::Message> createMessage(const Context& ctx,
                                        const models::CreateMessageParams& params) override;
  Result<models::Session> createSession(const Context& ctx,
                                        const models::CreateSessionParams& params) override;
  Result<models::User> createUser(const Context& ctx,
                                  const models::CreateUserParams& params) override;
  Result<void> createInvite(const Context& ctx, const models::CreateInviteParams& params) override;
  Result<models::User> createUserWithInvite(const Context& ctx,
                                            const models::CreateUserParams& params,
                                            std::string_view inviteDigest, Time now) override;
  Result<void> deleteInvite(const Context& ctx, std::string_view digest) override;
  Result<models::Invite> getInvite(const Context& ctx, std::string_view digest) override;
  Result<std::vector<models::Invite>> listInvites(const Context& ctx) override;
  Result<void> deletePushSubscriptionByEndpoint(const Context& ctx,
                                                std::string_view endpoint) override;
  Result<void> deletePushSubscriptionByEndpointForUser(const Context& ctx, std::string_view userID,
                                                       std::string_view endpoint) override;
  Result<void> deleteSessionByToken(const Context& ctx, std::string_view token) override;
  Result<int64_t> deleteSessionsByUser(const Context& ctx, std::string_view userID) override;
  Result<models::ConversationDetails> getConversationByIDForUser(
      const Context& ctx, const models::GetConversationForUserParams& params) override;
  Result<models::Message> getMessageByIDForUser(
      const Context& ctx, const models::GetMessageForUserParams& params) override;
  Result<models::Conversation> getOrCreateDirectConversation(
      const Context& ctx, const models::GetOrCreateDirectConversationParams& params) override;
  Result<models::Session> getSessionByToken(const Context& ctx, std::string_view token) override;
  Result<models::User> getUserByAccountID(const Context& ctx, std::string_view accountID) override;
  Result<models::User> getUserByID(const Context& ctx, std::string_view userID) override;
  Result<models::User> getUserBySessionToken(const Context& ctx, std::string_view token) override;
  Result<models::User> getUserByUsername(const Context& ctx, std::string_view username) override;
  Result<std::vector<models::AccountSummary>> listAccounts(const Context& ctx) override;
  Result<std::vector<models::ConversationSummary>> listConversationsByUser(
      const Context& ctx, const models::ListUserConversationsParams& params) override;
  Result<std::vector<models::MessageDetails>> listMessagesByConversation(
      const Context& ctx, const models::ListConversationMessagesParams& params) override;
  Result<std::vector<models::PushSubscription>> listPushSubscriptionsByUser(
      const Context& ctx, std::string_view userID) override;
  Result<models::Reaction> removeMessageReaction(
      const Context& ctx, const models::RemoveMessageReactionParams& params) override;
  Result<std::vector<models::User>> searchUsersByUsername(
      const Context& ctx, const models::SearchUsersParams& params) override;
  Result<void> setPasswordHash(const Context& ctx,
                               const models::SetPasswordHashParams& params) override;
  Result<bool> setUserLocked(const Context& ctx,
                             const models::SetUserLockedParams& params) override;
  Result<models::Message> softDeleteMessage(const Context& ctx,
                                            const models::SoftDeleteMessageParams& params) override;
  Result<models::ToggleReactionResult> toggleMessageReaction(
      const Context& ctx, const models::ToggleMessageReactionParams& params) override;
  Result<models::Conversation> updateConversationTitle(
      const Context& ctx, const models::UpdateConversationTitleParams& params) override;
  Result<models::Message> updateMessage(const Context& ctx,
                                        const models::UpdateMessageParams& params) override;
  Result<models::User> updateUsername(const Context& ctx,
                                      const models::UpdateUsernameParams& params) override;
  Result<models::PushSubscription> upsertPushSubscription(
      const Context& ctx, const models::UpsertPushSubscriptionParams& params) override;

 private:
  // Runs `op` (a function of db::Executor& returning a Result) as an operation that writes,
  // its reads included, or as one that only reads; returns what it returned, or the database's
  // own failure (a full queue, a failed commit, a closed database).
  template <class Op>
  std::invoke_result_t<Op&, db::Executor&> write(const Context& ctx, Op&& op) {
    return handOver(ctx, op, true);
  }
  template <class Op>
  std::invoke_result_t<Op&, db::Executor&> read(const Context& ctx, Op&& op) {
    return handOver(ctx, op, false);
  }
  template <class Op>
  std::invoke_result_t<Op&, db::Executor&> handOver(const Context& ctx, Op& op, bool writes);

  // Makes the invites table unless it exists; on PostgreSQL first locks users, so makers of
  // the table and spenders of invites take turns.
  Result<void> ensureInvitesTable(const Context& ctx, db::Executor& ex);
  // Whether the invites table exists.
  Result<bool> hasInvitesTable(const Context& ctx, db::Executor& ex);
  // Inserts the user row and reads it back.
  Result<models::User> insertUser(const Context& ctx, db::Executor& ex,
                                  const models::CreateUserParams& params);

  // Applies an edit or soft delete that matched `changed` rows of the actor's own messages.
  Result<models::Message> afterSenderUpdate(const Context& ctx, db::Executor& ex,
                                            std::string_view messageID, int64_t changed);

  std::unique_ptr<db::Database> db_;
  Dialect dialect_;
  std::string searchUsersSQL_;
};

template <class Op>
std::invoke_result_t<Op&, db::Executor&> SQLStore::handOver(const Context& ctx, Op& op,
                                                            bool writes) {
  using Outcome = std::invoke_result_t<Op&, db::Executor&>;
  std::optional<Outcome> outcome;
  const db::Operation run = [&](db::Executor& ex) -> Result<void> {
    outcome.emplace(op(ex));
    if (*outcome)
      return {};
    return fail(outcome->error());
  };
  auto ran = writes ? db_->write(ctx, run) : db_->read(ctx, run);
  // The operation's own failure comes back as it is; a failure after it succeeded (a commit)
  // or before it ran replaces its outcome.
  if (!ran && (!outcome || *outcome))
    return fail(ran.error());
  // No stored text holds a NUL character (PostgreSQL cannot keep one, and the API refuses them
  // in what it stores), so an argument with one names nothing: not found, on either database.
  if (!*outcome && outcome->error().is(db::kTextWithNUL))
    return fail(kNotFound.wrap(outcome->error().message()));
  return std::move(*outcome);
}

}  // namespace norvel::store
