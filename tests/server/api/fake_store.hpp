// A store for handler unit tests: every operation fails with "not supported by the fake store"
// unless a test overrides it. Not thread-safe; one test, one thread.
#pragma once

#include "server/store/store.hpp"

namespace norvel::api {

class FakeStore : public store::Store {
 public:
  Result<void> close() override { return {}; }
  Result<models::Message> createMessage(const Context&,
                                        const models::CreateMessageParams&) override {
    return unsupported();
  }
  Result<models::Session> createSession(const Context&,
                                        const models::CreateSessionParams&) override {
    return unsupported();
  }
  Result<models::User> createUser(const Context&, const models::CreateUserParams&) override {
    return unsupported();
  }
  Result<void> deletePushSubscriptionByEndpoint(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<void> deletePushSubscriptionByEndpointForUser(const Context&, std::string_view,
                                                       std::string_view) override {
    return unsupported();
  }
  Result<void> deleteSessionByToken(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<models::ConversationDetails> getConversationByIDForUser(
      const Context&, const models::GetConversationForUserParams&) override {
    return unsupported();
  }
  Result<models::Message> getMessageByIDForUser(const Context&,
                                                const models::GetMessageForUserParams&) override {
    return unsupported();
  }
  Result<models::Conversation> getOrCreateDirectConversation(
      const Context&, const models::GetOrCreateDirectConversationParams&) override {
    return unsupported();
  }
  Result<models::Session> getSessionByToken(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<models::User> getUserByAccountID(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<models::User> getUserByID(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<models::User> getUserBySessionToken(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<models::User> getUserByUsername(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<std::vector<models::ConversationSummary>> listConversationsByUser(
      const Context&, const models::ListUserConversationsParams&) override {
    return unsupported();
  }
  Result<std::vector<models::MessageDetails>> listMessagesByConversation(
      const Context&, const models::ListConversationMessagesParams&) override {
    return unsupported();
  }
  Result<std::vector<models::PushSubscription>> listPushSubscriptionsByUser(
      const Context&, std::string_view) override {
    return unsupported();
  }
  Result<models::Reaction> removeMessageReaction(
      const Context&, const models::RemoveMessageReactionParams&) override {
    return unsupported();
  }
  Result<std::vector<models::User>> searchUsersByUsername(
      const Context&, const models::SearchUsersParams&) override {
    return unsupported();
  }
  Result<models::Message> softDeleteMessage(const Context&,
                                            const models::SoftDeleteMessageParams&) override {
    return unsupported();
  }
  Result<models::ToggleReactionResult> toggleMessageReaction(
      const Context&, const models::ToggleMessageReactionParams&) override {
    return unsupported();
  }
  Result<models::Conversation> updateConversationTitle(
      const Context&, const models::UpdateConversationTitleParams&) override {
    return unsupported();
  }
  Result<models::Message> updateMessage(const Context&,
                                        const models::UpdateMessageParams&) override {
    return unsupported();
  }
  Result<models::User> updateUsername(const Context&,
                                      const models::UpdateUsernameParams&) override {
    return unsupported();
  }
  Result<models::PushSubscription> upsertPushSubscription(
      const Context&, const models::UpsertPushSubscriptionParams&) override {
    return unsupported();
  }
  Result<std::vector<models::AccountSummary>> listAccounts(const Context&) override {
    return unsupported();
  }
  Result<void> setPasswordHash(const Context&, const models::SetPasswordHashParams&) override {
    return unsupported();
  }
  Result<bool> setUserLocked(const Context&, const models::SetUserLockedParams&) override {
    return unsupported();
  }
  Result<int64_t> deleteSessionsByUser(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<void> createInvite(const Context&, const models::CreateInviteParams&) override {
    return unsupported();
  }
  Result<std::vector<models::Invite>> listInvites(const Context&) override { return unsupported(); }
  Result<models::Invite> getInvite(const Context&, std::string_view) override {
    return unsupported();
  }
  Result<void> deleteInvite(const Context&, std::string_view) override { return unsupported(); }
  Result<models::User> createUserWithInvite(const Context&, const models::CreateUserParams&,
                                            std::string_view, Time) override {
    return unsupported();
  }

 protected:
  static Failure unsupported() { return fail("not supported by the fake store"); }
};

}  // namespace norvel::api
