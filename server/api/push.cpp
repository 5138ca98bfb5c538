/*
 * Answers the push configuration and saves or removes browser subscriptions. Saving and deleting
 * both decode the body, validate it and only then call the store, each step returning its own
 * error answer. The user id is taken from the authenticated caller, not from the body. Both trim
 * the endpoint, so a delete looks for the same text that a save stored.
 */
#include "server/api/push.hpp"

#include "common/text.hpp"
#include "server/api/http.hpp"
#include "server/models/validation.hpp"

namespace norvel::api {

http::Response PushHandler::handleConfig(http::Request& request) const {
  if (request.method != "GET")
    return methodNotAllowedResponse("GET");
  return jsonResponse(200, push_ ? push_->publicConfig() : models::PushConfigResponse{});
}

http::Response PushHandler::handleSubscriptions(http::Request& request,
                                                const Caller& caller) const {
  if (request.method == "POST")
    return handleUpsert(request, caller);
  if (request.method == "DELETE")
    return handleDelete(request, caller);
  return methodNotAllowedResponse("POST, DELETE");
}

http::Response PushHandler::handleUpsert(http::Request& request, const Caller& caller) const {
  // Only saving needs a working push service; deleting skips this check, so a browser can still
  // unsubscribe after push was turned off.
  if (!push_ || !push_->enabled())
    return errorResponse(503, "push notifications are not configured");
  auto body = decodeJSONBody<models::UpsertPushSubscriptionRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());

  // The lambda runs at once and gathers two possible failures, no new id or a failed store write,
  // into one result, so both end in the same 500 below.
  auto saved = [&]() -> Result<models::PushSubscription> {
    auto id = newID_();
    if (!id)
      return wrapped(id.error(), "new subscription id");
    // The clock is read once, so createdAt and updatedAt are handed over as the same instant.
    const Time now = now_();
    return store_.upsertPushSubscription(
        request.context, {
                             .id = std::move(*id),
                             .userID = caller.user.id,
                             .endpoint = trimmed(body->endpoint),
                             .p256dh = trimmed(body->keys.p256dh),
                             .auth = trimmed(body->keys.auth),
                             .userAgent = trimmed(request.headers.get("User-Agent").value_or("")),
                             .createdAt = now,
                             .updatedAt = now,
                         });
  }();
  if (!saved)
    return serverErrorResponse("failed to save push subscription", saved.error());
  return jsonResponse(201, *saved);
}

http::Response PushHandler::handleDelete(http::Request& request, const Caller& caller) const {
  auto body = decodeJSONBody<models::DeletePushSubscriptionRequest>(request);
  if (!body)
    return errorResponse(400, "invalid JSON body");
  if (auto valid = models::validate(*body); !valid)
    return errorResponse(400, valid.error().message());
  auto deleted = store_.deletePushSubscriptionByEndpointForUser(request.context, caller.user.id,
                                                                trimmed(body->endpoint));
  // A subscription that is not found counts as removed, so repeating a DELETE gives 204 again;
  // only other store errors become a 500.
  if (!deleted && !deleted.error().is(store::kNotFound))
    return serverErrorResponse("failed to delete push subscription", deleted.error());
  return statusResponse(204);
}

}  // namespace norvel::api
