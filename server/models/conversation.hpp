// Direct conversations and the watcher presence shown on them.
#pragma once

#include <optional>
#include <string>

#include "common/time.hpp"
#include "server/models/message.hpp"
#include "server/models/user.hpp"

namespace norvel::models {

struct Conversation {
  std::string ID;
  std::string ParticipantA;  // the smaller user ID in byte order
  std::string ParticipantB;  // the larger one
  std::string Title;
  Time CreatedAt;
};

// Whether a user has a live watcher (the record, not the registry).
struct WatcherPresence {
  std::string UserID;
  std::string ClientKind;
  bool Online = false;
};

// Data of the "presence.updated" event.
struct WatcherPresenceEvent {
  std::string ConversationID;
  std::string UserID;
  std::string ClientKind;
  bool Online = false;
};

struct ConversationSummary {
  models::Conversation Conversation;
  UserProfile OtherUser;
  std::optional<Message> LastMessage;
  std::string SessionFolder;
  std::string SessionHostname;
};

struct ConversationDetails {
  models::Conversation Conversation;
  UserProfile ParticipantA;
  UserProfile ParticipantB;
  std::optional<models::WatcherPresence> WatcherPresence;
};

}  // namespace norvel::models
