// Reads shared by several store operations: users, conversations, messages and the participant
// check that guards every message and reaction operation.
#pragma once

#include <string>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/models/conversation.hpp"
#include "server/models/message.hpp"
#include "server/models/user.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/dialect.hpp"

namespace norvel::store {

inline constexpr std::string_view kSelectConversationByID =
    "SELECT id, participant_a, participant_b, title, created_at FROM conversations WHERE id = ?";

// NULL when the text is empty after trimming, else the text unchanged.
db::Value nullIfBlank(const std::string& text);

// The columns of a user, in the order decodeUser reads them and createUser writes them.
inline constexpr std::string_view kUserColumns =
    "id, account_id, username, password_hash, created_at";

// "SELECT <kUserColumns> FROM users <rest>": every statement that reads whole users.
std::string selectUsersSQL(std::string_view rest);

// A user from a row of selectUsersSQL.
Result<models::User> decodeUser(const db::Row& row);

// The one user `sql` (a selectUsersSQL statement with one argument) selects: kNotFound when
// there is none.
Result<models::User> getUserWhere(const Context& ctx, db::Executor& ex, std::string_view sql,
                                  std::string_view arg);

// The user's password hash, held until the operation ends (PostgreSQL locks the row; SQLite
// runs one writer at a time): changing a password or a lock, and making a session for a checked
// hash, take turns. kNotFound for an unknown user.
Result<std::string> selectPasswordHashHeld(const Context& ctx, db::Executor& ex,
                                           const Dialect& dialect, std::string_view userID);

// One conversation by a statement selecting its five columns: kNotFound when there is no row.
Result<models::Conversation> getConversationByIDQuery(const Context& ctx, db::Executor& ex,
                                                      std::string_view sql, db::Args args);

Result<models::Conversation> getConversationByID(const Context& ctx, db::Executor& ex,
                                                 std::string_view conversationID);

// kNotFound for a missing conversation, kForbidden unless the user is one of its two
// participants.
Result<void> ensureConversationParticipant(const Context& ctx, db::Executor& ex,
                                           std::string_view conversationID,
                                           std::string_view userID);

// The thirteen message columns starting at `first`, in the order of getMessageByID. Failures to
// read a column are wrapped with `scanStep`.
Result<models::Message> decodeMessage(const db::Row& row, size_t first, std::string_view scanStep);

Result<models::Message> getMessageByID(const Context& ctx, db::Executor& ex,
                                       std::string_view messageID);

// A profile from the four columns id, account_id, username, created_at starting at `first`, with
// the username fallback applied. Time failures are wrapped with `parseStep`.
Result<models::UserProfile> decodeProfile(const db::Row& row, size_t first,
                                          std::string_view scanStep, std::string_view parseStep);

}  // namespace norvel::store
