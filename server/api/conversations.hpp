// Direct conversations: list, start (or reopen) by username, read one, set its title; and the
// list of a user's conversation IDs that a new event stream follows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/time.hpp"
#include "server/api/caller.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/models/conversation.hpp"
#include "server/realtime/hub.hpp"
#include "server/realtime/watcher_presence.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

inline constexpr int64_t kDefaultConversationLimit = 50;
// Conversations a new event stream follows from the start.
inline constexpr int64_t kRealtimeConversationBootstrapLimit = 1000;

// The IDs of up to 1000 of the user's conversations, in the store's order, trimmed, without
// blanks and repeats. The store's error is returned unchanged.
Result<std::vector<std::string>> listConversationIDsForUser(const Context& ctx, store::Store& store,
                                                            std::string_view userID);

// The conversation ID of "/api/conversations/{id}": trimmed, not empty, no "/"; else nullopt.
std::optional<std::string> conversationIDFromPath(std::string_view path);

// Handlers for /api/conversations and /api/conversations/{id}, behind the bearer layer, which hands
// each its caller. The store, hub and registry outlive the handler; a null hub or registry is left
// out (nobody is subscribed, nobody shown online). Const and safe for concurrent requests.
class ConversationsHandler {
 public:
  using NowFn = std::function<Time()>;
  using IDFn = std::function<Result<std::string>()>;

  struct Parts {
    realtime::Hub* hub = nullptr;
    realtime::WatcherPresence* presence = nullptr;
    NowFn now;
    IDFn newID;  // version 4 UUIDs for conversations
  };

  ConversationsHandler(store::Store& store, Parts parts)
      : store_(store),
        hub_(parts.hub),
        presence_(parts.presence),
        nowFn_(std::move(parts.now)),
        idFn_(std::move(parts.newID)) {}

  // GET lists, POST starts; any other method 405 "GET, POST".
  http::Response handleConversations(http::Request& request, const Caller& caller) const;
  // GET reads, PATCH sets the title; any other method 405 "GET, PATCH".
  http::Response handleConversationByID(http::Request& request, const Caller& caller) const;

  http::Response handleList(http::Request& request, const Caller& caller) const;
  http::Response handleStart(http::Request& request, const Caller& caller) const;
  http::Response handleDetail(http::Request& request, const Caller& caller) const;
  http::Response handleSetTitle(http::Request& request, const Caller& caller) const;

 private:
  // Makes both participants' open streams and watcher sessions follow the conversation; failures
  // are only logged.
  void subscribeConversationParticipants(const models::Conversation& conversation) const;
  // Sets the other participant's watcher presence as seen by `currentUserID`.
  void decorateWatcherPresence(models::ConversationDetails& details,
                               std::string_view currentUserID) const;

  store::Store& store_;
  realtime::Hub* hub_;
  realtime::WatcherPresence* presence_;
  NowFn nowFn_;
  IDFn idFn_;
};

}  // namespace norvel::api
