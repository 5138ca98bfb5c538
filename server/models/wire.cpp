#include "server/models/wire.hpp"

#include "common/time.hpp"

namespace norvel::models {

namespace {

void writeTime(json::Writer& out, std::string_view key, Time time) {
  out.key(key).string(formatRFC3339(time));
}

void writeTextIfNotEmpty(json::Writer& out, std::string_view key, std::string_view text) {
  if (!text.empty())
    out.key(key).string(text);
}

void writeTextIfPresent(json::Writer& out, std::string_view key,
                        const std::optional<std::string>& text) {
  if (text)
    out.key(key).string(*text);
}

}  // namespace

void writeJSON(json::Writer& out, const User& user) {
  out.beginObject();
  out.key("id").string(user.ID);
  out.key("account_id").string(user.AccountID);
  out.key("username").string(user.Username);
  writeTime(out, "created_at", user.CreatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const UserProfile& profile) {
  out.beginObject();
  out.key("id").string(profile.ID);
  out.key("account_id").string(profile.AccountID);
  out.key("username").string(profile.Username);
  writeTime(out, "created_at", profile.CreatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const Session& session) {
  out.beginObject();
  out.key("token").string(session.Token);
  out.key("user_id").string(session.UserID);
  writeTime(out, "created_at", session.CreatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const Conversation& conversation) {
  out.beginObject();
  out.key("id").string(conversation.ID);
  out.key("participant_a").string(conversation.ParticipantA);
  out.key("participant_b").string(conversation.ParticipantB);
  writeTextIfNotEmpty(out, "title", conversation.Title);
  writeTime(out, "created_at", conversation.CreatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const WatcherPresence& presence) {
  out.beginObject();
  out.key("user_id").string(presence.UserID);
  out.key("client_kind").string(presence.ClientKind);
  out.key("online").boolean(presence.Online);
  out.endObject();
}

void writeJSON(json::Writer& out, const WatcherPresenceEvent& event) {
  out.beginObject();
  out.key("conversation_id").string(event.ConversationID);
  out.key("user_id").string(event.UserID);
  out.key("client_kind").string(event.ClientKind);
  out.key("online").boolean(event.Online);
  out.endObject();
}

void writeJSON(json::Writer& out, const ConversationSummary& summary) {
  out.beginObject();
  writeJSON(out.key("conversation"), summary.Conversation);
  writeJSON(out.key("other_user"), summary.OtherUser);
  if (summary.LastMessage)
    writeJSON(out.key("last_message"), *summary.LastMessage);
  writeTextIfNotEmpty(out, "session_folder", summary.SessionFolder);
  writeTextIfNotEmpty(out, "session_hostname", summary.SessionHostname);
  out.endObject();
}

void writeJSON(json::Writer& out, const ConversationDetails& details) {
  out.beginObject();
  writeJSON(out.key("conversation"), details.Conversation);
  writeJSON(out.key("participant_a"), details.ParticipantA);
  writeJSON(out.key("participant_b"), details.ParticipantB);
  if (details.WatcherPresence)
    writeJSON(out.key("watcher_presence"), *details.WatcherPresence);
  out.endObject();
}

void writeJSON(json::Writer& out, const MessageAttachment& attachment) {
  out.beginObject();
  out.key("url").string(attachment.URL);
  out.key("type").string(attachment.Type);
  out.endObject();
}

void writeJSON(json::Writer& out, const Message& message) {
  out.beginObject();
  out.key("id").string(message.ID);
  out.key("conversation_id").string(message.ConversationID);
  out.key("sender_id").string(message.SenderID);
  writeTextIfPresent(out, "content", message.Content);
  writeTextIfNotEmpty(out, "kind", message.Kind);
  // Embedded as JSON, not as a string; text that is not valid JSON is written as null.
  if (!message.JSONRenderSpec.empty())
    out.key("json_render_spec").raw(message.JSONRenderSpec);
  if (!message.Attachments.empty())
    writeJSON(out.key("attachments"), message.Attachments);
  writeTextIfPresent(out, "attachment_url", message.AttachmentURL);
  writeTextIfPresent(out, "attachment_type", message.AttachmentType);
  out.key("edited").boolean(message.Edited);
  out.key("deleted").boolean(message.Deleted);
  writeTime(out, "created_at", message.CreatedAt);
  writeTime(out, "updated_at", message.UpdatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const Reaction& reaction) {
  out.beginObject();
  out.key("id").string(reaction.ID);
  out.key("message_id").string(reaction.MessageID);
  out.key("user_id").string(reaction.UserID);
  out.key("emoji").string(reaction.Emoji);
  writeTime(out, "created_at", reaction.CreatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const MessageDetails& details) {
  out.beginObject();
  writeJSON(out.key("message"), details.Message);
  writeJSON(out.key("sender"), details.Sender);
  writeJSON(out.key("reactions"), details.Reactions);
  out.endObject();
}

void writeJSON(json::Writer& out, const ToggleReactionResult& result) {
  out.beginObject();
  out.key("action").string(result.Action);
  writeJSON(out.key("reaction"), result.Reaction);
  out.endObject();
}

void writeJSON(json::Writer& out, const PushSubscription& subscription) {
  out.beginObject();
  out.key("id").string(subscription.ID);
  out.key("user_id").string(subscription.UserID);
  out.key("endpoint").string(subscription.Endpoint);
  out.key("p256dh").string(subscription.P256DH);
  out.key("auth").string(subscription.Auth);
  writeTextIfNotEmpty(out, "user_agent", subscription.UserAgent);
  writeTime(out, "created_at", subscription.CreatedAt);
  writeTime(out, "updated_at", subscription.UpdatedAt);
  out.endObject();
}

void writeJSON(json::Writer& out, const WebPushKeys& keys) {
  out.beginObject();
  out.key("p256dh").string(keys.P256DH);
  out.key("auth").string(keys.Auth);
  out.endObject();
}

void writeJSON(json::Writer& out, const PushConfigResponse& config) {
  out.beginObject();
  out.key("enabled").boolean(config.Enabled);
  writeTextIfNotEmpty(out, "vapid_public_key", config.VAPIDPublicKey);
  out.endObject();
}

void writeJSON(json::Writer& out, const AuthResponse& response) {
  out.beginObject();
  out.key("token").string(response.Token);
  writeJSON(out.key("user"), response.User);
  out.endObject();
}

void writeJSON(json::Writer& out, const UploadResponse& response) {
  out.beginObject();
  out.key("url").string(response.URL);
  out.endObject();
}

void writeJSON(json::Writer& out, const CatalogPromptResponse& response) {
  out.beginObject();
  out.key("prompt").string(response.Prompt);
  out.endObject();
}

}  // namespace norvel::models
