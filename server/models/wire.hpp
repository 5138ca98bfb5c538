// The JSON forms of the domain records: keys in field order, empty fields left out where the
// record says so, times as RFC 3339 text, embedded UI specs as compact JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/models/conversation.hpp"
#include "server/models/message.hpp"
#include "server/models/push.hpp"
#include "server/models/responses.hpp"
#include "server/models/user.hpp"

namespace norvel::models {

void writeJSON(json::Writer& out, const User& user);  // the password hash is never written
void writeJSON(json::Writer& out, const UserProfile& profile);
void writeJSON(json::Writer& out, const Session& session);
void writeJSON(json::Writer& out, const Conversation& conversation);
void writeJSON(json::Writer& out, const WatcherPresence& presence);
void writeJSON(json::Writer& out, const WatcherPresenceEvent& event);
void writeJSON(json::Writer& out, const ConversationSummary& summary);
void writeJSON(json::Writer& out, const ConversationDetails& details);
void writeJSON(json::Writer& out, const MessageAttachment& attachment);
void writeJSON(json::Writer& out, const Message& message);
void writeJSON(json::Writer& out, const Reaction& reaction);
void writeJSON(json::Writer& out, const MessageDetails& details);
void writeJSON(json::Writer& out, const ToggleReactionResult& result);
void writeJSON(json::Writer& out, const PushSubscription& subscription);
void writeJSON(json::Writer& out, const WebPushKeys& keys);
void writeJSON(json::Writer& out, const PushConfigResponse& config);
void writeJSON(json::Writer& out, const AuthResponse& response);
void writeJSON(json::Writer& out, const UploadResponse& response);
void writeJSON(json::Writer& out, const CatalogPromptResponse& response);

// A list of records: [] when empty.
template <class T>
void writeJSON(json::Writer& out, const std::vector<T>& items) {
  out.beginArray();
  for (const T& item : items)
    writeJSON(out, item);
  out.endArray();
}

// A list that may be absent: null when absent, [] when present and empty.
template <class T>
void writeJSON(json::Writer& out, const std::optional<std::vector<T>>& items) {
  if (!items) {
    out.null();
    return;
  }
  writeJSON(out, *items);
}

// One record (or list) as compact JSON text; the server's answers escape "<", ">" and "&".
template <class T>
std::string toJSON(const T& value, json::WriterOptions options = {}) {
  json::Writer out(options);
  writeJSON(out, value);
  return out.take();
}

}  // namespace norvel::models
