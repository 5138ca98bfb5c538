#include "server/api/messages.hpp"

#include <algorithm>

#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/api/message_paths.hpp"
#include "server/api/store_errors.hpp"
#include "server/api/upload_common.hpp"
#include "server/api/users.hpp"
#include "server/http/media_type.hpp"
#include "server/models/requests.hpp"
#include "server/models/validation.hpp"
#include "server/models/wire.hpp"
#include "server/uploads/dir_upload_store.hpp"

namespace norvel::api {

namespace {

// A failure the client caused: answered 400 with its own text.
class BadRequest : public ErrorDetail {};

Error badRequest(std::string text) {
  return Error(std::move(text), std::make_shared<const BadRequest>());
}

// "" and "file" give "file", "image" gives "image" (trimmed, any letter case).
Result<models::AttachmentType> parseAttachmentType(std::string_view text) {
  const std::string type = toLowerASCII(trimSpace(text));
  if (type.empty() || type == models::kAttachmentTypeFile)
    return models::AttachmentType(models::kAttachmentTypeFile);
  if (type == models::kAttachmentTypeImage)
    return models::AttachmentType(models::kAttachmentTypeImage);
  return fail(badRequest("attachment_type must be image or file"));
}

// The page size of "limit": 20 when absent, 1 to 100 otherwise.
Result<int64_t> parseMessageLimit(const http::Request& request) {
  auto limit = parsePositiveIntQuery(request, "limit");
  if (!limit)
    return fail(limit.error());
  if (*limit == 0)
    return models::kDefaultMessagePageLimit;
  if (*limit > models::kMaxMessagePageLimit)
    return fail(models::kPageLimitOutOfRange);
  return *limit;
}

// {"emoji", "message_id", "user_id"} of a removed reaction, in that order.
std::string removedReactionJSON(const models::Reaction& reaction) {
  json::Writer out;
  out.beginObject()
      .key("emoji")
      .string(reaction.emoji)
      .key("message_id")
      .string(reaction.messageID)
      .key("user_id")
      .string(reaction.userID)
      .endObject();
  return out.take();
}

std::string deletedMessageJSON(const std::string& messageID) {
  json::Writer out;
  out.beginObject().key("id").string(messageID).endObject();
  return out.take();
}

}  // namespace

struct MessagesHandler::CreatePayload {
  std::optional<std::string> content;
  models::MessageKind kind = models::MessageKind(models::kMessageKindText);
  models::RawJSON spec;
  std::vector<models::MessageAttachment> attachments;
  std::vector<SavedUpload> stored;  // files this request stored, removed again if it fails
};

MessagesHandler::MessagesHandler(store::Store& store, Parts parts)
    : store_(store), parts_(std::move(parts)) {
  if (!parts_.uploads)
    parts_.uploads = std::make_shared<uploads::DirUploadStore>(parts_.uploadDir);
}

Time MessagesHandler::now() const {
  // Times carry no zone: the clock's instant is the UTC one.
  return parts_.now ? parts_.now() : nowUTC();
}

http::Response MessagesHandler::handleConversationMessages(http::Request& request,
                                                           const Caller& caller) const {
  const auto conversationID = conversationMessagesPath(request.path);
  if (!conversationID)
    return errorResponse(404, "not found");  // the router sends only matching paths here
  if (request.method == "GET")
    return handleListMessages(request, caller, *conversationID);
  if (request.method == "POST")
    return handleCreateMessage(request, caller, *conversationID);
  return methodNotAllowedResponse("GET, POST");
}

http::Response MessagesHandler::handleMessageRoutes(http::Request& request,
                                                    const Caller& caller) const {
  if (const auto messageID = messageReactionsPath(request.path)) {
    if (request.method != "POST")
      return methodNotAllowedResponse("POST");
    return handleToggleReaction(request, caller, *messageID);
  }
  if (const auto reaction = messageReactionByEmojiPath(request.path)) {
    if (request.method != "DELETE")
      return methodNotAllowedResponse("DELETE");
    return handleRemoveReaction(request, caller, reaction->messageID, reaction->emoji);
  }
  if (request.method == "PATCH")
    return handleEditMessage(request, caller);
  if (request.method == "DELETE")
    return handleDeleteMessage(request, caller);
  return methodNotAllowedResponse("PATCH, DELETE");
}

http::Response MessagesHandler::handleListMessages(http::Request& request, const Caller& caller,
                                                   const std::string& conversationID) const {
  auto limit = parseMessageLimit(request);
  if (!limit)
    return errorResponse(400, limit.error().message());
  std::optional<std::string> before = trimmed(request.queryValue("before"));
  if (before->empty())
    before.reset();

  auto page = store_.listMessagesByConversation(request.context,
                                                {conversationID, caller.user.id, before, *limit});
  if (!page) {
    return storeErrorResponse(
        page.error(), "conversation or message cursor not found", "failed to list messages",
        page.error().wrap(fmt::format("list messages failed conversation={} user={}",
                                      conversationID, caller.user.id)));
  }
  return jsonResponse(200, *page);
}

Result<MessagesHandler::CreatePayload> MessagesHandler::parseCreateMessagePayload(
    http::Request& request) const {
  auto contentType = http::parseMediaType(request.headers.get("Content-Type").value_or(""));
  if (!contentType)
    return fail(badRequest("invalid content type"));
  if (contentType->type == "application/json")
    return parseJSONMessagePayload(request);
  if (contentType->type == "multipart/form-data")
    return parseMultipartMessagePayload(request);
  return fail(badRequest("content type must be application/json or multipart/form-data"));
}

Result<MessagesHandler::CreatePayload> MessagesHandler::parseJSONMessagePayload(
    const http::Request& request) const {
  auto body = decodeJSONBody<models::SendMessageRequest>(request);
  if (!body)
    return fail(badRequest("invalid JSON body"));
  if (auto valid = models::validate(*body); !valid)
    return fail(badRequest(valid.error().message()));
  CreatePayload payload;
  if (body->kind == models::kMessageKindJSONRender) {
    // A rich message is its specification alone; content sent beside it is dropped.
    payload.kind = models::MessageKind(models::kMessageKindJSONRender);
    payload.spec = body->jsonRenderSpec;
  } else {
    payload.content = trimmed(body->content.value_or(""));
  }
  return payload;
}

Result<MessagesHandler::CreatePayload> MessagesHandler::parseMultipartMessagePayload(
    http::Request& request) const {
  auto form = readUploadForm(request, parts_.uploadDir);
  if (!form) {
    if (form.error().is(http::kMalformedMultipart))
      return fail(badRequest("invalid multipart form"));
    return fail(form.error());  // too large, or the disk failed
  }

  CreatePayload payload;
  std::optional<std::string> content = form->firstValue("content");
  if (!content)
    content = request.query("content");
  payload.content = trimmed(content.value_or(""));
  if (auto valid = models::validateMessageContent(payload.content.value_or("")); !valid)
    return fail(badRequest(valid.error().message()));

  // Any failure removes the files this request stored so far: a refused message leaves nothing.
  const auto abandon = [&](const Error& error) -> Result<CreatePayload> {
    removeStoredUploads(*parts_.uploads, request.context, payload.stored);
    return fail(error);
  };
  for (http::FilePart& file : form->files) {
    if (file.fieldName != "attachment")
      continue;
    auto saved = saveUploadedFile(*parts_.uploads, request.context, file);
    if (!saved) {
      if (saved.error().is(kUnsupportedUploadType))
        return abandon(badRequest(saved.error().message()));
      return abandon(saved.error());
    }
    if (parts_.counters)
      parts_.counters->uploadBytes.fetch_add(file.size, std::memory_order_relaxed);
    payload.attachments.push_back({saved->url, saved->type});
    payload.stored.push_back(std::move(*saved));
  }

  if (payload.attachments.empty()) {
    const std::vector<std::string> urls = form->valuesOf("attachment_url");
    const std::vector<std::string> types = form->valuesOf("attachment_type");
    for (size_t i = 0; i < urls.size(); ++i) {
      const std::string url = trimmed(urls[i]);
      if (url.empty())
        continue;
      auto type = parseAttachmentType(i < types.size() ? types[i] : "");
      if (!type)
        return fail(type.error());
      payload.attachments.push_back({url, *type});
    }
  }

  if (payload.attachments.empty() && payload.content->empty())
    return fail(badRequest(models::kMessageContentRequired.message()));
  if (payload.content->empty())
    payload.content.reset();
  return payload;
}

http::Response MessagesHandler::handleCreateMessage(http::Request& request, const Caller& caller,
                                                    const std::string& conversationID) const {
  constexpr std::string_view kFailed = "failed to send message";
  auto payload = parseCreateMessagePayload(request);
  if (!payload) {
    const Error& error = payload.error();
    if (error.is(kRequestEntityTooLarge))
      return errorResponse(413, "attachment exceeds 20 MB");
    if (error.is(kInsufficientStorage))
      return errorResponse(507, kInsufficientStorageText);
    if (error.as<BadRequest>() != nullptr)
      return errorResponse(400, error.message());
    // Storing an attachment failed on the server's side: not the client's fault.
    return serverErrorResponse(
        kFailed, error.wrap(fmt::format("send message failed conversation={} sender={}",
                                        conversationID, caller.user.id)));
  }
  // Past this point a failure also removes the files this request stored.
  const auto failureCause = [&](std::string_view step, const Error& error) {
    return error.wrap(step).wrap(fmt::format("send message failed conversation={} sender={}",
                                             conversationID, caller.user.id));
  };

  auto id = parts_.newID();
  if (!id) {
    removeStoredUploads(*parts_.uploads, request.context, payload->stored);
    return serverErrorResponse(kFailed, failureCause("new message id", id.error()));
  }
  models::CreateMessageParams params;
  params.id = *id;
  params.conversationID = conversationID;
  params.senderID = caller.user.id;
  params.content = payload->content;
  params.kind = payload->kind;
  params.jsonRenderSpec = payload->spec;
  params.attachments = payload->attachments;
  if (!payload->attachments.empty()) {
    params.attachmentURL = payload->attachments.front().url;
    params.attachmentType = payload->attachments.front().type;
  }
  params.createdAt = now();
  params.updatedAt = params.createdAt;

  auto message = store_.createMessage(request.context, params);
  if (!message) {
    removeStoredUploads(*parts_.uploads, request.context, payload->stored);
    return storeErrorResponse(message.error(), "conversation not found", kFailed,
                              failureCause("create message", message.error()));
  }

  logf("message created conversation={} message={} sender={} attachment={}", conversationID,
       message->id, caller.user.id, message->attachmentURL.has_value());
  // The event and the answer carry the same JSON, made once.
  const std::string json = models::toJSON(*message);
  broadcastConversationEvent(request.context, conversationID, "message.new", json);
  if (parts_.notifier)
    parts_.notifier->notifyConversationMessage(conversationID, caller.user, *message);
  return jsonTextResponse(201, json);
}

http::Response MessagesHandler::handleEditMessage(http::Request& request,
                                                  const Caller& caller) const {
  const auto messageID = messageIDFromPath(request.path);
  if (!messageID)
    return errorResponse(404, "message not found");
  auto body = decodeJSONBody<models::EditMessageRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());

  auto message =
      store_.updateMessage(request.context, {*messageID, caller.user.id, body->content, now()});
  if (!message) {
    return storeErrorResponse(
        message.error(), "message not found", "failed to edit message",
        message.error().wrap(
            fmt::format("edit message failed message={} actor={}", *messageID, caller.user.id)));
  }
  logf("message edited conversation={} message={} actor={}", message->conversationID, message->id,
       caller.user.id);
  const std::string json = models::toJSON(*message);
  broadcastConversationEvent(request.context, message->conversationID, "message.edited", json);
  return jsonTextResponse(200, json);
}

http::Response MessagesHandler::handleDeleteMessage(http::Request& request,
                                                    const Caller& caller) const {
  const auto messageID = messageIDFromPath(request.path);
  if (!messageID)
    return errorResponse(404, "message not found");

  auto message = store_.softDeleteMessage(request.context, {*messageID, caller.user.id, now()});
  if (!message) {
    return storeErrorResponse(
        message.error(), "message not found", "failed to delete message",
        message.error().wrap(
            fmt::format("delete message failed message={} actor={}", *messageID, caller.user.id)));
  }
  logf("message deleted conversation={} message={} actor={}", message->conversationID, message->id,
       caller.user.id);
  broadcastConversationEvent(request.context, message->conversationID, "message.deleted",
                             deletedMessageJSON(message->id));
  return jsonResponse(200, *message);
}

http::Response MessagesHandler::handleToggleReaction(http::Request& request, const Caller& caller,
                                                     const std::string& messageID) const {
  auto body = decodeJSONBody<models::ToggleReactionRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  const std::string emoji = trimmed(body->emoji);
  if (emoji.empty())
    return errorResponse(400, models::kReactionEmojiRequired.message());
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());

  constexpr std::string_view kFailed = "failed to toggle reaction";
  auto reactionID = parts_.newID();
  if (!reactionID) {
    return serverErrorResponse(
        kFailed, reactionID.error()
                     .wrap("new reaction id")
                     .wrap(fmt::format("toggle reaction failed message={} actor={}", messageID,
                                       caller.user.id)));
  }
  auto result = store_.toggleMessageReaction(
      request.context, {*reactionID, messageID, caller.user.id, emoji, now()});
  if (!result) {
    return storeErrorResponse(
        result.error(), "message not found", kFailed,
        result.error().wrap(
            fmt::format("toggle reaction failed message={} actor={}", messageID, caller.user.id)));
  }
  if (result->action == models::kReactionAdded) {
    broadcastReactionEventForMessage(request, caller.user.id, messageID, "reaction.added",
                                     models::toJSON(result->reaction));
  } else {
    broadcastReactionEventForMessage(request, caller.user.id, messageID, "reaction.removed",
                                     removedReactionJSON(result->reaction));
  }
  return jsonResponse(200, *result);
}

http::Response MessagesHandler::handleRemoveReaction(http::Request& request, const Caller& caller,
                                                     const std::string& messageID,
                                                     const std::string& emoji) const {
  auto reaction = store_.removeMessageReaction(request.context, {messageID, caller.user.id, emoji});
  if (!reaction) {
    return storeErrorResponse(
        reaction.error(), "reaction or message not found", "failed to remove reaction",
        reaction.error().wrap(
            fmt::format("remove reaction failed message={} actor={}", messageID, caller.user.id)));
  }
  broadcastReactionEventForMessage(request, caller.user.id, messageID, "reaction.removed",
                                   removedReactionJSON(*reaction));
  return jsonResponse(200, *reaction);
}

void MessagesHandler::broadcastConversationEvent(const Context& ctx,
                                                 std::string_view conversationID,
                                                 std::string_view eventName,
                                                 std::string dataJSON) const {
  if (!parts_.publish)
    return;
  parts_.publish(conversationID, eventName, std::move(dataJSON));
  if (parts_.awaitPublished)
    parts_.awaitPublished(ctx);
}

void MessagesHandler::broadcastReactionEventForMessage(const http::Request& request,
                                                       const std::string& actorID,
                                                       const std::string& messageID,
                                                       std::string_view eventName,
                                                       std::string dataJSON) const {
  if (!parts_.publish)
    return;
  auto message = store_.getMessageByIDForUser(request.context, {messageID, actorID});
  if (!message) {
    logf("reaction broadcast lookup failed actor={} message={} event={}: {}", actorID, messageID,
         eventName, message.error().message());
    return;
  }
  logf("reaction event conversation={} message={} actor={} event={}", message->conversationID,
       messageID, actorID, eventName);
  broadcastConversationEvent(request.context, message->conversationID, eventName,
                             std::move(dataJSON));
}

}  // namespace norvel::api
