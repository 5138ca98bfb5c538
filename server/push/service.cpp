#include "server/push/service.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "server/push/encryption.hpp"

namespace norvel::push {

Result<std::shared_ptr<Service>> makeService(std::shared_ptr<store::Store> store, Config config,
                                             Options options) {
  const std::string publicKey = trimmed(config.vapidPublicKey);
  const std::string privateKey = trimmed(config.vapidPrivateKey);
  std::string subject = trimmed(config.subject);
  const int set = !publicKey.empty() + !privateKey.empty() + !subject.empty();
  if (set == 0)
    return std::make_shared<Service>(std::move(store), std::nullopt, options);
  if (set != 3) {
    return fail(
        "web push requires WEB_PUSH_VAPID_PUBLIC_KEY, WEB_PUSH_VAPID_PRIVATE_KEY, and "
        "WEB_PUSH_SUBJECT");
  }
  auto credentials = VAPIDCredentials::parse(publicKey, privateKey, std::move(subject));
  if (!credentials)
    return fail(credentials.error());
  return std::make_shared<Service>(std::move(store), std::move(*credentials), options);
}

Service::Service(std::shared_ptr<store::Store> store, std::optional<VAPIDCredentials> credentials,
                 Options options)
    : store_(std::move(store)), credentials_(std::move(credentials)), options_(options) {
  if (credentials_)
    pool_ = std::make_unique<TaskPool>(options_.workers, options_.queueCapacity);
}

models::PushConfigResponse Service::publicConfig() const {
  if (!credentials_)
    return {.enabled = false};
  return {.enabled = true, .vapidPublicKey = credentials_->configuredPublicKey()};
}

Result<void> Service::notifyMessage(const Context& ctx, std::string_view recipientID,
                                    const MessageNotification& notification) const {
  if (!credentials_)
    return {};
  auto subscriptions = store_->listPushSubscriptionsByUser(ctx, recipientID);
  if (!subscriptions)
    return wrapped(subscriptions.error(), "list push subscriptions");
  if (subscriptions->empty())
    return {};
  const std::string payload = notificationPayload(notification);

  // Each subscription is encrypted for separately; those that cannot be prepared fail alone.
  const auto now = std::chrono::system_clock::now();
  std::vector<Result<int>> outcomes(subscriptions->size(), Result<int>(0));
  std::vector<PushRequest> requests;
  std::vector<size_t> sentIndex;
  for (size_t i = 0; i < subscriptions->size(); ++i) {
    const models::PushSubscription& subscription = (*subscriptions)[i];
    auto prepared = [&]() -> Result<PushRequest> {
      auto keys = decodeSubscriptionKeys(subscription.p256dh, subscription.auth);
      if (!keys)
        return fail(keys.error());
      auto body = encryptPayload(payload, *keys);
      if (!body)
        return fail(body.error());
      auto authorization = credentials_->authorization(subscription.endpoint, now);
      if (!authorization)
        return fail(authorization.error());
      return PushRequest{subscription.endpoint, std::move(*authorization), std::move(*body)};
    }();
    if (!prepared) {
      outcomes[i] = fail(prepared.error());
      continue;
    }
    requests.push_back(std::move(*prepared));
    sentIndex.push_back(i);
  }
  auto answers = sendAll(ctx, requests,
                         {.ttlSeconds = kDefaultNotificationTTL,
                          .allowHTTP = options_.allowHTTPEndpoints,
                          .allowPrivateNetworks = options_.allowPrivateNetworks,
                          .caFile = options_.caFile});
  for (size_t k = 0; k < answers.size(); ++k)
    outcomes[sentIndex[k]] = std::move(answers[k]);

  std::optional<Error> last;
  for (size_t i = 0; i < subscriptions->size(); ++i) {
    const models::PushSubscription& subscription = (*subscriptions)[i];
    bool delivered = false;
    auto handled = [&]() -> Result<void> {
      const Result<int>& status = outcomes[i];
      if (!status)
        return wrapped(status.error(), "send notification");
      if (*status == 201 || *status == 202) {
        delivered = true;
        return {};
      }
      if (*status == 404 || *status == 410) {
        auto deleted = store_->deletePushSubscriptionByEndpoint(ctx, subscription.endpoint);
        if (!deleted && !deleted.error().is(store::kNotFound))
          return wrapped(deleted.error(), "delete expired push subscription");
        return {};
      }
      return fail("unexpected push status " + std::to_string(*status));
    }();
    (delivered ? sent_ : failed_).fetch_add(1, std::memory_order_relaxed);
    if (!handled) {
      // A refused endpoint is logged by its host: its path identifies the subscription.
      if (const auto* refused = handled.error().as<RefusedEndpoint>()) {
        logf(
            "push send refused user={} host={}: {} address {} (WEB_PUSH_ALLOW_PRIVATE_NETWORKS=1 "
            "allows it)",
            recipientID, refused->host, refused->address.range, refused->address.address);
      } else {
        logf("push send failed user={} endpoint={}: {}", recipientID, subscription.endpoint,
             handled.error().message());
      }
      last = handled.error();
    }
  }
  if (last)
    return fail(*last);
  return {};
}

void Service::notifyConversationMessage(const std::string& conversationID,
                                        const models::UserProfile& sender,
                                        const models::Message& message) const {
  if (!credentials_)
    return;
  // The task keeps only the notification's few short fields, never the message itself, so a
  // full queue stays small whatever the messages hold.
  MessageNotification notification{
      .conversationID = conversationID,
      .messageID = message.id,
      .senderID = sender.id,
      .senderName = sender.username,
      .preview = messageNotificationPreview(message),
      .url = "/dm/" + conversationID,
  };
  const bool queued = pool_->submit(options_.deadline, [this, notification](const Context& ctx) {
    deliverConversationMessage(ctx, notification);
  });
  if (!queued) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    logf("push notify dropped conversation={} message={}: queue full", conversationID, message.id);
  }
}

Tally Service::tally() const {
  return {.sent = sent_.load(std::memory_order_relaxed),
          .failed = failed_.load(std::memory_order_relaxed),
          .dropped = dropped_.load(std::memory_order_relaxed)};
}

void Service::deliverConversationMessage(const Context& ctx,
                                         const MessageNotification& notification) const {
  const std::string& conversationID = notification.conversationID;
  if (ctx.done()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    logf("push notify dropped conversation={} message={}: {}", conversationID,
         notification.messageID,
         ctx.cancelled() ? "server shutting down" : "deadline passed while queued");
    return;
  }
  auto details = store_->getConversationByIDForUser(ctx, {conversationID, notification.senderID});
  if (!details) {
    logf("push conversation lookup failed conversation={} sender={}: {}", conversationID,
         notification.senderID, details.error().message());
    return;
  }
  const models::Conversation& conversation = details->conversation;
  const std::string& recipientID = conversation.participantA == notification.senderID
                                       ? conversation.participantB
                                       : conversation.participantA;
  if (auto notified = notifyMessage(ctx, recipientID, notification); !notified) {
    logf("push notify failed conversation={} message={} recipient={}: {}", conversationID,
         notification.messageID, recipientID, notified.error().message());
  }
}

}  // namespace norvel::push
