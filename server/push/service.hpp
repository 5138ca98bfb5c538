// Web Push delivery of new-message notifications to the browsers a user registered.
//
// Push is optional: the service is enabled only when the VAPID public key, private key and
// subject are all configured. Notifications run on a small background pool (`Options`): each
// has its own deadline counted from the moment it was queued, a full queue drops new ones with a
// log line, and a slow or unreachable push service costs nothing beyond that deadline to the
// request that asked for the notification or to any other notification.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/models/message.hpp"
#include "server/models/push.hpp"
#include "server/models/user.hpp"
#include "server/push/notification.hpp"
#include "server/push/sender.hpp"
#include "server/push/task_pool.hpp"
#include "server/push/vapid.hpp"
#include "server/store/store.hpp"

namespace norvel::push {

// The three Web Push settings, as read from the environment.
struct Config {
  std::string vapidPublicKey;
  std::string vapidPrivateKey;  // a secret: never logged or returned
  std::string subject;
};

struct Options {
  size_t workers = 4;
  size_t queueCapacity = 256;
  std::chrono::milliseconds deadline{5000};
  // Allows plain http push endpoints; only for tests that run a push service on loopback.
  bool allowHTTPEndpoints = false;
  // Allows pushes to loopback, private and other restricted addresses (address_policy.hpp): an
  // intranet push service, or the mock push service of the tests.
  bool allowPrivateNetworks = false;
  // Certificate authorities trusted for push services instead of the system's; only for tests.
  std::string caFile;
};

// The time-to-live of every notification, in seconds.
inline constexpr int kDefaultNotificationTTL = 60;

// What the service has done since it started, for the metrics listener.
struct Tally {
  uint64_t sent = 0;  // push messages a push service accepted (201, 202)
  // Push messages not delivered: a refused endpoint, no answer, a subscription gone (404, 410),
  // any other status.
  uint64_t failed = 0;
  uint64_t dropped = 0;  // new-message notifications never sent: queue full, deadline, shutdown
};

// Thread-safe. Destroying the service cancels notifications in flight and waits for its workers.
class Service {
 public:
  // Use `makeService`.
  Service(std::shared_ptr<store::Store> store, std::optional<VAPIDCredentials> credentials,
          Options options);

  // True when all three settings were given.
  bool enabled() const { return credentials_.has_value(); }

  // {"enabled": false}, or {"enabled": true, "vapid_public_key": the public key as configured}.
  models::PushConfigResponse publicConfig() const;

  // Sends the notification to every subscription of the recipient (all at once), under `ctx`.
  // A subscription the push service reports gone (404, 410) is deleted; every failing
  // subscription is logged and the others are still tried; a subscription whose host leads only
  // to restricted addresses gets no request, is kept, and is logged by its host alone. Returns
  // the last failure: "list push subscriptions: ...", "send notification: ...", "push response
  // missing",
  // "delete expired push subscription: ..." or "unexpected push status <n>". Succeeds at once
  // when push is disabled.
  Result<void> notifyMessage(const Context& ctx, std::string_view recipientID,
                             const MessageNotification& notification) const;

  // The notification of a new message, in the background: returns at once. Looks the
  // conversation up as the sender, notifies the other participant only, and logs every failure.
  // Does nothing (not even a store read) when push is disabled.
  void notifyConversationMessage(const std::string& conversationID,
                                 const models::UserProfile& sender,
                                 const models::Message& message) const;

  Tally tally() const;

 private:
  // Finds the recipient and sends; `notification` is complete but for the recipient.
  void deliverConversationMessage(const Context& ctx,
                                  const MessageNotification& notification) const;

  std::shared_ptr<store::Store> store_;
  std::optional<VAPIDCredentials> credentials_;
  Options options_;
  // Relaxed counters of tally(); mutable: the sending methods are const.
  mutable std::atomic<uint64_t> sent_{0};
  mutable std::atomic<uint64_t> failed_{0};
  mutable std::atomic<uint64_t> dropped_{0};
  // Declared last: destroyed first, so no task outlives what it uses.
  std::unique_ptr<TaskPool> pool_;
};

// Builds the service from the three settings (each trimmed): all empty gives a disabled
// service; all set gives an enabled one once the key pair parses. Fails with "web push requires
// WEB_PUSH_VAPID_PUBLIC_KEY, WEB_PUSH_VAPID_PRIVATE_KEY, and WEB_PUSH_SUBJECT" when only some are
// set, or with a message naming the setting whose key is malformed (never its value).
Result<std::shared_ptr<Service>> makeService(std::shared_ptr<store::Store> store, Config config,
                                             Options options = {});

}  // namespace norvel::push
