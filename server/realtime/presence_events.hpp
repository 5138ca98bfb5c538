// "presence.updated": the one place that tells conversations that a user's watcher came online
// or went offline, whoever noticed it (an event stream, the watcher endpoints, another instance).
// Publishing never blocks (the hub drops an event for a full queue) and a refusal is only logged.
// A null hub publishes nothing. Safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/realtime/hub.hpp"
#include "server/realtime/watcher_presence.hpp"

namespace norvel::realtime {

// The order of the four keys of the event's data: the record's own (conversation_id, user_id,
// client_kind, online), or sorted, as the watcher endpoints have always announced it.
enum class PresenceKeyOrder { kRecord, kSorted };

// Publishes the change to each of the conversations (trimmed; blank ones and repeats skipped),
// the data being {conversation_id, user_id (trimmed), client_kind "watcher", online}.
void broadcastWatcherPresence(Hub* hub, std::span<const std::string> conversationIDs,
                              std::string_view userID, bool online,
                              PresenceKeyOrder order = PresenceKeyOrder::kRecord);

// broadcastWatcherPresence for one transition (none: nothing) or for each of a list.
void broadcastWatcherTransition(Hub* hub, const std::optional<WatcherPresenceTransition>& change,
                                PresenceKeyOrder order = PresenceKeyOrder::kRecord);
void broadcastWatcherTransitions(Hub* hub, const std::vector<WatcherPresenceTransition>& changes);

}  // namespace norvel::realtime
