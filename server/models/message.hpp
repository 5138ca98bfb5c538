// Messages, their attachments and reactions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "server/models/user.hpp"

namespace norvel::models {

// "text" or "json_render"; empty in a request means "text".
using MessageKind = std::string;
inline constexpr std::string_view MessageKindText = "text";
inline constexpr std::string_view MessageKindJSONRender = "json_render";

// "image" or "file".
using AttachmentType = std::string;
inline constexpr std::string_view AttachmentTypeImage = "image";
inline constexpr std::string_view AttachmentTypeFile = "file";

// "added" or "removed".
using ReactionMutationAction = std::string;
inline constexpr std::string_view ReactionAdded = "added";
inline constexpr std::string_view ReactionRemoved = "removed";

// One JSON text kept exactly as received (compacted where stored); empty means absent.
using RawJSON = std::string;

struct MessageAttachment {
  std::string URL;
  AttachmentType Type;
};

struct Message {
  std::string ID;
  std::string ConversationID;
  std::string SenderID;
  std::optional<std::string> Content;
  MessageKind Kind;
  RawJSON JSONRenderSpec;
  std::vector<MessageAttachment> Attachments;
  std::optional<std::string> AttachmentURL;
  std::optional<models::AttachmentType> AttachmentType;
  bool Edited = false;
  bool Deleted = false;
  Time CreatedAt;
  Time UpdatedAt;
};

struct Reaction {
  std::string ID;
  std::string MessageID;
  std::string UserID;
  std::string Emoji;
  Time CreatedAt;
};

struct MessageDetails {
  models::Message Message;
  UserProfile Sender;
  std::optional<std::vector<Reaction>> Reactions;  // absent (null) when the message has none
};

struct ToggleReactionResult {
  ReactionMutationAction Action;
  models::Reaction Reaction;
};

// Keeps the list form and the single-attachment form of a message consistent: a non-empty list
// sets the single fields from its first entry; otherwise both single fields make a one-entry
// list; otherwise nothing changes.
void ApplyAttachmentFallbacks(Message* message);

}  // namespace norvel::models
