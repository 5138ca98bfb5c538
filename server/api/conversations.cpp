#include "server/api/conversations.hpp"

#include <unordered_set>

#include "common/log.hpp"
#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/api/store_errors.hpp"
#include "server/api/users.hpp"
#include "server/models/validation.hpp"

namespace norvel::api {

namespace {

constexpr std::string_view kConversationsPrefix = "/api/conversations/";

}  // namespace

Result<std::vector<std::string>> listConversationIDsForUser(const Context& ctx, store::Store& store,
                                                            std::string_view userID) {
  auto conversations = store.listConversationsByUser(
      ctx, {std::string(userID), kRealtimeConversationBootstrapLimit});
  if (!conversations)
    return fail(conversations.error());
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const models::ConversationSummary& summary : *conversations) {
    std::string id = trimmed(summary.conversation.id);
    if (!id.empty() && seen.insert(id).second)
      ids.push_back(std::move(id));
  }
  return ids;
}

std::optional<std::string> conversationIDFromPath(std::string_view path) {
  if (!path.starts_with(kConversationsPrefix))
    return std::nullopt;
  const std::string id = trimmed(path.substr(kConversationsPrefix.size()));
  if (id.empty() || id.find('/') != std::string::npos)
    return std::nullopt;
  return id;
}

http::Response ConversationsHandler::handleConversations(http::Request& request,
                                                         const Caller& caller) const {
  if (request.method == "GET")
    return handleList(request, caller);
  if (request.method == "POST")
    return handleStart(request, caller);
  return methodNotAllowedResponse("GET, POST");
}

http::Response ConversationsHandler::handleConversationByID(http::Request& request,
                                                            const Caller& caller) const {
  if (request.method == "GET")
    return handleDetail(request, caller);
  if (request.method == "PATCH")
    return handleSetTitle(request, caller);
  return methodNotAllowedResponse("GET, PATCH");
}

http::Response ConversationsHandler::handleList(http::Request& request,
                                                const Caller& caller) const {
  auto limit = parsePositiveIntQuery(request, "limit");
  if (!limit)
    return errorResponse(400, limit.error().message());
  auto conversations = store_.listConversationsByUser(
      request.context, {caller.user.id, *limit == 0 ? kDefaultConversationLimit : *limit});
  if (!conversations)
    return serverErrorResponse("failed to list conversations", conversations.error());
  return jsonResponse(200, *conversations);
}

http::Response ConversationsHandler::handleStart(http::Request& request,
                                                 const Caller& caller) const {
  auto body = decodeJSONBody<models::StartConversationRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());
  const std::string username = trimmed(body->username);
  // Usernames are ASCII by the identifier rule, so ASCII folding is the whole of case folding.
  if (equalFoldASCII(username, caller.user.username))
    return errorResponse(400, "cannot start a conversation with yourself");

  auto target = store_.getUserByUsername(request.context, username);
  if (!target) {
    return storeErrorResponse(target.error(), "user not found", "failed to start conversation");
  }
  if (target->id == caller.user.id)
    return errorResponse(400, "cannot start a conversation with yourself");

  auto newID = idFn_();
  if (!newID)
    return serverErrorResponse("failed to start conversation", newID.error());
  auto conversation = store_.getOrCreateDirectConversation(
      request.context, {*newID, caller.user.id, target->id, nowFn_()});
  if (!conversation) {
    return storeErrorResponse(conversation.error(), "user not found",
                              "failed to start conversation");
  }
  auto details =
      store_.getConversationByIDForUser(request.context, {conversation->id, caller.user.id});
  if (!details)
    return serverErrorResponse("failed to start conversation", details.error());

  const bool created = conversation->id == *newID;
  logf("conversation ready id={} actor={} target={} created={}", conversation->id, caller.user.id,
       target->id, created);
  subscribeConversationParticipants(details->conversation);
  decorateWatcherPresence(*details, caller.user.id);
  return jsonResponse(created ? 201 : 200, *details);
}

http::Response ConversationsHandler::handleDetail(http::Request& request,
                                                  const Caller& caller) const {
  const auto id = conversationIDFromPath(request.path);
  if (!id)
    return errorResponse(404, "conversation not found");
  auto details = store_.getConversationByIDForUser(request.context, {*id, caller.user.id});
  if (!details) {
    return storeErrorResponse(details.error(), "conversation not found",
                              "failed to fetch conversation");
  }
  decorateWatcherPresence(*details, caller.user.id);
  return jsonResponse(200, *details);
}

http::Response ConversationsHandler::handleSetTitle(http::Request& request,
                                                    const Caller& caller) const {
  const auto id = conversationIDFromPath(request.path);
  if (!id)
    return errorResponse(404, "conversation not found");
  auto body = decodeJSONBody<models::UpdateConversationRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());

  auto updated =
      store_.updateConversationTitle(request.context, {*id, caller.user.id, trimmed(body->title)});
  if (!updated) {
    return storeErrorResponse(updated.error(), "conversation not found",
                              "failed to update conversation");
  }
  auto details = store_.getConversationByIDForUser(request.context, {updated->id, caller.user.id});
  if (!details)
    return serverErrorResponse("failed to fetch conversation", details.error());
  decorateWatcherPresence(*details, caller.user.id);
  return jsonResponse(200, *details);
}

void ConversationsHandler::subscribeConversationParticipants(
    const models::Conversation& conversation) const {
  if (hub_ == nullptr)
    return;
  for (const std::string& userID : {conversation.participantA, conversation.participantB}) {
    if (auto subscribed = hub_->subscribeUser(userID, conversation.id); !subscribed) {
      logf("conversation subscribe failed user={} conversation={}: {}", userID, conversation.id,
           subscribed.error().message());
    } else {
      logf("conversation subscribed user={} conversation={} source=create", userID,
           conversation.id);
    }
    if (presence_ == nullptr)
      continue;
    if (auto covered = presence_->subscribeUser(userID, conversation.id); !covered) {
      logf("watcher presence subscribe failed user={} conversation={}: {}", userID, conversation.id,
           covered.error().message());
    }
  }
}

void ConversationsHandler::decorateWatcherPresence(models::ConversationDetails& details,
                                                   std::string_view currentUserID) const {
  const std::string& other =
      details.participantA.id == currentUserID ? details.participantB.id : details.participantA.id;
  const bool online = presence_ != nullptr && presence_->isOnline(other);
  details.watcherPresence = models::WatcherPresence{other, "watcher", online};
}

}  // namespace norvel::api
