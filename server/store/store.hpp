// The one way to persistent data: every operation of the server on its database.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/models/conversation.hpp"
#include "server/models/invite.hpp"
#include "server/models/message.hpp"
#include "server/models/params.hpp"
#include "server/models/push.hpp"
#include "server/models/user.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/load.hpp"

namespace norvel::store {

// The addressed row does not exist (or an update or delete touched none).
inline const Error kNotFound = Error::sentinel("not found");
// The row exists but the actor may not use it.
inline const Error kForbidden = Error::sentinel("forbidden");
// Another row already holds a unique value (an account ID, a username): the write lost to a
// concurrent one or to a row written earlier. Carried, through the step prefixes, by the failed
// operation's error, so callers test it with `is(kConflict)`.
inline const Error kConflict = db::kUniqueViolation;
// The invite code names no invite, or one used up or expired.
inline const Error kInviteRefused = Error::sentinel("invite refused");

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

  // Closes the database; operations afterwards fail with "database is closed".
  virtual Result<void> close() = 0;

  // What waits in the database's queues, for the metrics listener; cheap enough for a scrape.
  virtual DatabaseLoad load() { return {}; }

  // --- Users. A user goes by its username, or by its account ID while it has none. ---

  // The account ID is trimmed, and the trimmed username stands in for a blank one; a blank
  // username is stored as none. kConflict when the account ID or username is taken.
  virtual Result<models::User> createUser(const Context& ctx,
                                          const models::CreateUserParams& params) = 0;
  // kNotFound for each when no user matches. By username: the name the user goes by.
  virtual Result<models::User> getUserByID(const Context& ctx, std::string_view userID) = 0;
  virtual Result<models::User> getUserByAccountID(const Context& ctx,
                                                  std::string_view accountID) = 0;
  virtual Result<models::User> getUserByUsername(const Context& ctx, std::string_view username) = 0;
  // The user holding the session: kNotFound when the token names none.
  virtual Result<models::User> getUserBySessionToken(const Context& ctx,
                                                     std::string_view token) = 0;
  // A blank username clears it (the user goes by its account ID again). kNotFound for an unknown
  // user; kConflict when another user goes by the resulting name.
  virtual Result<models::User> updateUsername(const Context& ctx,
                                              const models::UpdateUsernameParams& params) = 0;
  // Users whose name starts with the trimmed query, without regard to letter case (the query's
  // "%" and "_" match themselves), in name order; 20 when the limit is not positive.
  virtual Result<std::vector<models::User>> searchUsersByUsername(
      const Context& ctx, const models::SearchUsersParams& params) = 0;

  // --- Sessions: bearer tokens, each naming one user. ---

  // kConflict when the token exists already; kNotFound when the params name a password hash and
  // the user's is no longer that one (a new password or a lock came first).
  virtual Result<models::Session> createSession(const Context& ctx,
                                                const models::CreateSessionParams& params) = 0;
  // kNotFound for an unknown token, here and in deleteSessionByToken.
  virtual Result<models::Session> getSessionByToken(const Context& ctx, std::string_view token) = 0;
  virtual Result<void> deleteSessionByToken(const Context& ctx, std::string_view token) = 0;

  // --- Accounts, for the operator's tools. Each change takes effect on the next request: every
  // request looks its token up anew. ---

  // Every user with its number of sessions, by account ID.
  virtual Result<std::vector<models::AccountSummary>> listAccounts(const Context& ctx) = 0;
  // Replaces the user's password hash (a locked user stays locked) and ends every session of the
  // user. kNotFound for an unknown user.
  virtual Result<void> setPasswordHash(const Context& ctx,
                                       const models::SetPasswordHashParams& params) = 0;
  // Locks the user (no password matches, every session ends) or unlocks it; false when it was
  // so already (a lock still ends every session). kNotFound for an unknown user.
  virtual Result<bool> setUserLocked(const Context& ctx,
                                     const models::SetUserLockedParams& params) = 0;
  // Ends every session of the user; returns how many there were.
  virtual Result<int64_t> deleteSessionsByUser(const Context& ctx, std::string_view userID) = 0;

  // --- Invites. Their table is made by the first operation that may need it (createInvite,
  // createUserWithInvite); the others find none until then. ---

  virtual Result<void> createInvite(const Context& ctx,
                                    const models::CreateInviteParams& params) = 0;
  // Every invite, used up and expired ones included, oldest first.
  virtual Result<std::vector<models::Invite>> listInvites(const Context& ctx) = 0;
  // kNotFound when no invite has the digest.
  virtual Result<models::Invite> getInvite(const Context& ctx, std::string_view digest) = 0;
  virtual Result<void> deleteInvite(const Context& ctx, std::string_view digest) = 0;
  // createUser and one use of the invite, in one unit: kInviteRefused when the invite is not
  // usable at `now` (then no user is made), kConflict as for createUser (then no use is spent).
  virtual Result<models::User> createUserWithInvite(const Context& ctx,
                                                    const models::CreateUserParams& params,
                                                    std::string_view inviteDigest, Time now) = 0;

  // --- Push subscriptions: one per endpoint, owned by the user who last subscribed it. ---

  // Creates the endpoint's subscription or hands it, with new keys, to this user.
  virtual Result<models::PushSubscription> upsertPushSubscription(
      const Context& ctx, const models::UpsertPushSubscriptionParams& params) = 0;
  // Oldest first; empty for a user with none.
  virtual Result<std::vector<models::PushSubscription>> listPushSubscriptionsByUser(
      const Context& ctx, std::string_view userID) = 0;
  // kNotFound when there is no such subscription (or, for the user's, it is another user's).
  virtual Result<void> deletePushSubscriptionByEndpoint(const Context& ctx,
                                                        std::string_view endpoint) = 0;
  virtual Result<void> deletePushSubscriptionByEndpointForUser(const Context& ctx,
                                                               std::string_view userID,
                                                               std::string_view endpoint) = 0;

  // --- Conversations: between two distinct users; only they may read or change one. ---

  // The pair's one conversation, created on first use; two callers at once get the same one.
  // kForbidden when both users are the same.
  virtual Result<models::Conversation> getOrCreateDirectConversation(
      const Context& ctx, const models::GetOrCreateDirectConversationParams& params) = 0;
  // The user's conversations, latest activity first, with the other participant and the last
  // message; 50 when the limit is not positive.
  virtual Result<std::vector<models::ConversationSummary>> listConversationsByUser(
      const Context& ctx, const models::ListUserConversationsParams& params) = 0;
  // kNotFound for an unknown conversation, kForbidden for a user outside it.
  virtual Result<models::ConversationDetails> getConversationByIDForUser(
      const Context& ctx, const models::GetConversationForUserParams& params) = 0;
  // A blank title (after trimming) is stored as none; otherwise the title is stored as given.
  // kNotFound, kForbidden as above.
  virtual Result<models::Conversation> updateConversationTitle(
      const Context& ctx, const models::UpdateConversationTitleParams& params) = 0;

  // --- Messages: every one in a conversation, changed only by its sender. ---

  // Stored as given (the caller validates and trims); the single-attachment fields are set from
  // the first attachment. kNotFound for an unknown conversation, kForbidden for a sender
  // outside it.
  virtual Result<models::Message> createMessage(const Context& ctx,
                                                const models::CreateMessageParams& params) = 0;
  // Newest first, each with its sender and reactions; a page ends before the trimmed
  // beforeMessageID when one is given; 20 when the limit is not positive. kNotFound for an
  // unknown conversation or a cursor outside it, kForbidden for a user outside it.
  virtual Result<std::vector<models::MessageDetails>> listMessagesByConversation(
      const Context& ctx, const models::ListConversationMessagesParams& params) = 0;
  // kNotFound for an unknown message, kForbidden for a user outside its conversation.
  virtual Result<models::Message> getMessageByIDForUser(
      const Context& ctx, const models::GetMessageForUserParams& params) = 0;
  // Sets the trimmed content and marks the message edited. kNotFound for an unknown message,
  // kForbidden unless the actor sent it.
  virtual Result<models::Message> updateMessage(const Context& ctx,
                                                const models::UpdateMessageParams& params) = 0;
  // Clears the content, document and attachments and marks the message deleted; the row stays.
  // kNotFound, kForbidden as for updateMessage.
  virtual Result<models::Message> softDeleteMessage(
      const Context& ctx, const models::SoftDeleteMessageParams& params) = 0;

  // --- Reactions: one per message, user and emoji. ---

  // Adds the actor's reaction with the trimmed emoji, or removes it when present; toggles on one
  // message take turns. kNotFound for an unknown message, kForbidden for a user outside its
  // conversation.
  virtual Result<models::ToggleReactionResult> toggleMessageReaction(
      const Context& ctx, const models::ToggleMessageReactionParams& params) = 0;
  // Removes the actor's reaction with the trimmed emoji and returns it: kNotFound when there is
  // none (or no such message), kForbidden as above.
  virtual Result<models::Reaction> removeMessageReaction(
      const Context& ctx, const models::RemoveMessageReactionParams& params) = 0;
};

}  // namespace norvel::store
