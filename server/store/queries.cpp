#include "server/store/queries.hpp"

#include "common/text.hpp"
#include "server/store/message_attachments.hpp"
#include "server/store/store.hpp"
#include "server/store/time_format.hpp"

namespace norvel::store {

db::Value nullIfBlank(const std::string& text) {
  return trimSpace(text).empty() ? db::Value(nullptr) : db::Value(text);
}

std::string selectUsersSQL(std::string_view rest) {
  return "SELECT " + std::string(kUserColumns) + " FROM users " + std::string(rest);
}

Result<models::User> decodeUser(const db::Row& row) {
  models::User user;
  std::optional<std::string> username;
  std::string createdAt;
  if (auto ok = row.scan(0, user.id, user.accountID, username, user.passwordHash, createdAt); !ok)
    return wrapped(ok.error(), "scan user");
  user.username = username.value_or("");
  auto created = parseStoredTime(createdAt);
  if (!created)
    return wrapped(created.error(), "parse user created_at");
  user.createdAt = *created;
  return user;
}

Result<models::User> getUserWhere(const Context& ctx, db::Executor& ex, std::string_view sql,
                                  std::string_view arg) {
  auto row = ex.queryRow(ctx, sql, {std::string(arg)});
  if (!row)
    return wrapped(row.error(), "scan user");
  if (!*row)
    return fail(kNotFound);
  return decodeUser(**row);
}

Result<std::string> selectPasswordHashHeld(const Context& ctx, db::Executor& ex,
                                           const Dialect& dialect, std::string_view userID) {
  auto row = ex.queryRow(
      ctx, "SELECT password_hash FROM users WHERE id = ? " + std::string(dialect.lockRow),
      {std::string(userID)});
  if (!row)
    return wrapped(row.error(), "select password hash");
  if (!*row)
    return fail(kNotFound);
  std::string hash;
  if (auto ok = (*row)->scan(0, hash); !ok)
    return wrapped(ok.error(), "select password hash");
  return hash;
}

Result<models::Conversation> getConversationByIDQuery(const Context& ctx, db::Executor& ex,
                                                      std::string_view sql, db::Args args) {
  auto row = ex.queryRow(ctx, sql, args);
  if (!row)
    return wrapped(row.error(), "scan conversation");
  if (!*row)
    return fail(kNotFound);
  models::Conversation conversation;
  std::optional<std::string> title;
  std::string createdAt;
  if (auto ok = (*row)->scan(0, conversation.id, conversation.participantA,
                             conversation.participantB, title, createdAt);
      !ok) {
    return wrapped(ok.error(), "scan conversation");
  }
  conversation.title = title.value_or("");
  auto created = parseStoredTime(createdAt);
  if (!created)
    return wrapped(created.error(), "parse conversation created_at");
  conversation.createdAt = *created;
  return conversation;
}

Result<models::Conversation> getConversationByID(const Context& ctx, db::Executor& ex,
                                                 std::string_view conversationID) {
  return getConversationByIDQuery(ctx, ex, kSelectConversationByID, {std::string(conversationID)});
}

Result<void> ensureConversationParticipant(const Context& ctx, db::Executor& ex,
                                           std::string_view conversationID,
                                           std::string_view userID) {
  auto conversation = getConversationByID(ctx, ex, conversationID);
  if (!conversation)
    return fail(conversation.error());
  if (conversation->participantA != userID && conversation->participantB != userID) {
    return fail(kForbidden);
  }
  return {};
}

Result<models::Message> decodeMessage(const db::Row& row, size_t first, std::string_view scanStep) {
  models::Message message;
  std::optional<std::string> kind, spec, attachmentsJSON, attachmentURL, attachmentType;
  std::optional<std::string> createdAt, updatedAt;
  std::optional<int64_t> edited, deleted;
  if (auto ok = row.scan(first, message.id, message.conversationID, message.senderID,
                         message.content, kind, spec, attachmentsJSON, attachmentURL,
                         attachmentType, edited, deleted, createdAt, updatedAt);
      !ok) {
    return wrapped(ok.error(), scanStep);
  }
  message.kind = kind.value_or("");
  message.jsonRenderSpec = spec.value_or("");
  if (auto ok = applyMessageAttachments(message, attachmentsJSON, attachmentURL, attachmentType);
      !ok) {
    return wrapped(ok.error(), "decode message attachments");
  }
  message.edited = edited.value_or(0) != 0;
  message.deleted = deleted.value_or(0) != 0;
  if (!createdAt || !updatedAt)
    return fail("missing message timestamps");
  auto created = parseStoredTime(*createdAt);
  if (!created)
    return wrapped(created.error(), "parse message created_at");
  auto updated = parseStoredTime(*updatedAt);
  if (!updated)
    return wrapped(updated.error(), "parse message updated_at");
  message.createdAt = *created;
  message.updatedAt = *updated;
  return message;
}

Result<models::Message> getMessageByID(const Context& ctx, db::Executor& ex,
                                       std::string_view messageID) {
  auto row = ex.queryRow(ctx,
                         "SELECT id, conversation_id, sender_id, content, kind, json_render_spec, "
                         "attachments_json, attachment_url, attachment_type, edited, deleted, "
                         "created_at, updated_at FROM messages WHERE id = ?",
                         {std::string(messageID)});
  if (!row)
    return wrapped(row.error(), "scan message");
  if (!*row)
    return fail(kNotFound);
  return decodeMessage(**row, 0, "scan message");
}

Result<models::UserProfile> decodeProfile(const db::Row& row, size_t first,
                                          std::string_view scanStep, std::string_view parseStep) {
  models::UserProfile profile;
  std::optional<std::string> username;
  std::string createdAt;
  if (auto ok = row.scan(first, profile.id, profile.accountID, username, createdAt); !ok) {
    return wrapped(ok.error(), scanStep);
  }
  profile.username = username.value_or("");
  auto created = parseStoredTime(createdAt);
  if (!created)
    return wrapped(created.error(), parseStep);
  profile.createdAt = *created;
  models::applyUsernameFallback(&profile);
  return profile;
}

}  // namespace norvel::store
