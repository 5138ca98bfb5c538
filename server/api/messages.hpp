// The messages of a conversation and their reactions: list a page, create (JSON, or a multipart
// form with attachments), edit, soft-delete, toggle and remove reactions. Each change is
// published to the conversation's live streams after it was stored; a new message is also handed
// to the notifier. Publishing and notifying never change an answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"
#include "server/api/caller.hpp"
#include "server/api/counters.hpp"
#include "server/api/message_notifier.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/store/store.hpp"
#include "server/uploads/upload_store.hpp"

namespace norvel::api {

// Publishes one event (data as JSON text) to the live streams of a conversation; must not
// block. Null publishes nothing.
using ConversationPublisher = std::function<void(std::string_view conversationID,
                                                 std::string_view eventName, std::string dataJSON)>;

// Read-only after construction; safe for concurrent requests. The store, publisher and notifier
// must outlive it.
class MessagesHandler {
 public:
  using NowFn = std::function<Time()>;
  using IDFn = std::function<Result<std::string>()>;

  struct Parts {
    ConversationPublisher publish;  // null: no live events
    // Waits until the events published so far are shared with every instance; null: no wait.
    std::function<void(const Context&)> awaitPublished;
    std::shared_ptr<MessageNotifier> notifier;  // null: no notifications
    NowFn now;                                  // the clock; converted to UTC by the handler
    IDFn newID;                                 // version 4 UUIDs for messages and reactions
    std::string uploadDir;                      // where attachment files arrive
    std::shared_ptr<Counters> counters;         // counts attachment bytes; null: not counted
    // Keeps attachment files; null: kept in `uploadDir`.
    std::shared_ptr<uploads::UploadStore> uploads;
  };

  MessagesHandler(store::Store& store, Parts parts);

  // /api/conversations/{id}/messages: GET lists a page, POST creates.
  http::Response handleConversationMessages(http::Request& request, const Caller& caller) const;
  // Everything below /api/messages/: the reaction routes first, then one message's edit and
  // delete.
  http::Response handleMessageRoutes(http::Request& request, const Caller& caller) const;

  http::Response handleListMessages(http::Request& request, const Caller& caller,
                                    const std::string& conversationID) const;
  http::Response handleCreateMessage(http::Request& request, const Caller& caller,
                                     const std::string& conversationID) const;
  http::Response handleEditMessage(http::Request& request, const Caller& caller) const;
  http::Response handleDeleteMessage(http::Request& request, const Caller& caller) const;
  http::Response handleToggleReaction(http::Request& request, const Caller& caller,
                                      const std::string& messageID) const;
  http::Response handleRemoveReaction(http::Request& request, const Caller& caller,
                                      const std::string& messageID, const std::string& emoji) const;

 private:
  struct CreatePayload;

  Result<CreatePayload> parseCreateMessagePayload(http::Request& request) const;
  Result<CreatePayload> parseJSONMessagePayload(const http::Request& request) const;
  Result<CreatePayload> parseMultipartMessagePayload(http::Request& request) const;

  void broadcastConversationEvent(const Context& ctx, std::string_view conversationID,
                                  std::string_view eventName, std::string dataJSON) const;
  // Finds the message's conversation as the actor sees it, then publishes.
  void broadcastReactionEventForMessage(const http::Request& request, const std::string& actorID,
                                        const std::string& messageID, std::string_view eventName,
                                        std::string dataJSON) const;
  Time now() const;

  store::Store& store_;
  Parts parts_;
};

}  // namespace norvel::api
