#include "server/api/router.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include "common/delay_queue.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/work_pool.hpp"
#include "server/api/auth.hpp"
#include "server/api/catalog.hpp"
#include "server/api/conversations.hpp"
#include "server/api/credentials.hpp"
#include "server/api/event_stream.hpp"
#include "server/api/http.hpp"
#include "server/api/message_paths.hpp"
#include "server/api/messages.hpp"
#include "server/api/middleware.hpp"
#include "server/api/push.hpp"
#include "server/api/push_notifier.hpp"
#include "server/api/realtime_common.hpp"
#include "server/api/upload.hpp"
#include "server/api/upload_common.hpp"
#include "server/api/users.hpp"
#include "server/api/watcher_presence.hpp"
#include "server/http/serve_mux.hpp"
#include "server/http/static_files.hpp"
#include "server/uploads/dir_upload_store.hpp"
#include "server/web/web_app.hpp"

namespace norvel::api {

namespace {

constexpr std::string_view kUploadsPrefix = "/static/uploads/";

// New messages go to the given notifier, else to the push service when there is one.
std::shared_ptr<MessageNotifier> notifierFor(const Dependencies& dependencies) {
  if (dependencies.notifier || !dependencies.pushService)
    return dependencies.notifier;
  return std::make_shared<PushMessageNotifier>(dependencies.pushService);
}

// Everything the route table's handlers hold; it lives as long as the returned handler.
struct Routes {
  std::shared_ptr<store::Store> store;
  std::string uploadDir;
  std::shared_ptr<uploads::UploadStore> uploadStore;
  std::shared_ptr<realtime::Hub> hub;
  std::shared_ptr<realtime::WatcherPresence> presence;
  // Password hashing, one thread per core: a login flood queues here, not on the I/O threads.
  std::shared_ptr<WorkPool> hashing;
  // Where slowed logins wait: one thread for all of them, none per login.
  std::shared_ptr<DelayQueue> delays;
  std::shared_ptr<Counters> counters;
  AuthHandler auth;
  UsersHandler users;
  ConversationsHandler conversations;
  EventStreamHandler events;
  WatcherPresenceHandler watchers;
  UploadHandler upload;
  MessagesHandler messages;
  CatalogHandler catalog;
  PushHandler push;
  http::ServeMux mux;

  Routes(const Dependencies& dependencies, std::string uploads)
      : store(dependencies.store),
        uploadDir(std::move(uploads)),
        uploadStore(dependencies.uploadStore
                        ? dependencies.uploadStore
                        : std::make_shared<uploads::DirUploadStore>(uploadDir)),
        hub(dependencies.hub ? dependencies.hub : std::make_shared<realtime::Hub>()),
        presence(dependencies.presence ? dependencies.presence
                                       : std::make_shared<realtime::WatcherPresence>(
                                             dependencies.watcherPresenceTTL)),
        hashing(dependencies.hashing ? dependencies.hashing : makeHashingPool()),
        delays(std::make_shared<DelayQueue>()),
        counters(dependencies.counters ? dependencies.counters : std::make_shared<Counters>()),
        auth(*store, {.now = nowUTC,
                      .newToken = generateSessionToken,
                      .bcrypt = hashPassword,
                      .hashing = hashing,
                      .slowing = {std::make_shared<LoginThrottle>(dependencies.loginThrottle),
                                  delays, counters},
                      .registration = dependencies.registration,
                      .limits = dependencies.limits}),
        users(*store, nowUTC),
        conversations(
            *store,
            {.hub = hub.get(), .presence = presence.get(), .now = nowUTC, .newID = randomUUIDv4}),
        events(*store, {.hub = *hub,
                        .presence = *presence,
                        .heartbeatInterval = dependencies.eventStreamHeartbeatInterval,
                        .replayAheadWait = dependencies.replayAheadWait,
                        .limits = dependencies.limits}),
        watchers(*presence, hub.get()),
        upload(uploadDir, counters, uploadStore),
        messages(
            *store,
            {.publish =
                 [hub = hub.get()](std::string_view conversationID, std::string_view eventName,
                                   std::string data) {
                   broadcastConversationEvent(hub, conversationID, eventName, std::move(data));
                 },
             .awaitPublished = [hub = hub.get()](const Context& ctx) { hub->awaitPublished(ctx); },
             .notifier = notifierFor(dependencies),
             .now = nowUTC,
             .newID = randomUUIDv4,
             .uploadDir = uploadDir,
             .counters = counters,
             .uploads = uploadStore}),
        push(*store, {.push = dependencies.pushService, .now = nowUTC, .newID = randomUUIDv4}) {}
};

// The bearer layer with WRITE_RATE in it: a caller's write past its rate is answered 429 before
// its handler runs. A streamed form was counted when it was admitted, before its body.
BearerLayer limitWrites(BearerLayer bearer, std::shared_ptr<SpendingLimits> limits) {
  if (!limits)
    return bearer;
  return [bearer = std::move(bearer), limits = std::move(limits)](CallerHandler handler) {
    return bearer([limits, handler = std::move(handler)](http::Request& q, const Caller& caller) {
      if (!q.form) {
        if (auto refused = limits->admitWrite(q, caller.user.id))
          return std::move(*refused);
      }
      return handler(q, caller);
    });
  };
}

}  // namespace

std::shared_ptr<WorkPool> makeHashingPool() {
  return std::make_shared<WorkPool>(
      WorkPoolOptions{.name = "bcrypt",
                      .threads = std::max(1u, std::thread::hardware_concurrency()),
                      .background = true});
}

http::Handler makeRouter(const Dependencies& dependencies) {
  auto routes = std::make_shared<Routes>(dependencies, uploadDirOrDefault(dependencies.uploadDir));
  // The handlers below point into `routes`, which the returned handler keeps alive.
  const AuthHandler* auth = &routes->auth;
  const UsersHandler* users = &routes->users;
  const ConversationsHandler* conversations = &routes->conversations;
  const EventStreamHandler* events = &routes->events;
  const WatcherPresenceHandler* watchers = &routes->watchers;
  const UploadHandler* upload = &routes->upload;
  const MessagesHandler* messages = &routes->messages;
  const CatalogHandler* catalog = &routes->catalog;
  const PushHandler* push = &routes->push;
  uploads::UploadStore* uploadStore = routes->uploadStore.get();
  const BearerLayer bearer = limitWrites(bearerAuthMiddleware(*routes->store), dependencies.limits);
  // A protected route: the handler's method, called with the caller once the request passed the
  // bearer layer.
  const auto guarded = [&bearer](const auto* handler, auto method) {
    return bearer([handler, method](http::Request& q, const Caller& caller) {
      return (handler->*method)(q, caller);
    });
  };
  http::ServeMux& mux = routes->mux;

  mux.handle("/healthz", healthHandler);
  mux.handle("/api/auth/register", [auth](http::Request& q) { return auth->handleRegister(q); });
  mux.handle("/api/auth/login", [auth](http::Request& q) { return auth->handleLogin(q); });
  mux.handle("/api/auth/logout", guarded(auth, &AuthHandler::handleLogout));
  mux.handle("/api/users", guarded(users, &UsersHandler::handleUsers));
  mux.handle("/api/users/me", guarded(users, &UsersHandler::handleMe));
  mux.handle("/api/conversations",
             guarded(conversations, &ConversationsHandler::handleConversations));
  mux.handle("/api/conversations/",
             bearer([conversations, messages](http::Request& q, const Caller& caller) {
               if (conversationMessagesPath(q.path))
                 return messages->handleConversationMessages(q, caller);
               return conversations->handleConversationByID(q, caller);
             }));
  // The stream reads its token from the query: it is not behind the bearer layer.
  mux.handle("/api/events", [events](http::Request& q) { return events->handleEventStream(q); });
  mux.handle("/api/watchers/heartbeat",
             guarded(watchers, &WatcherPresenceHandler::handleHeartbeat));
  mux.handle("/api/watchers/sessions/",
             guarded(watchers, &WatcherPresenceHandler::handleSessionByID));
  mux.handle("/api/messages/", guarded(messages, &MessagesHandler::handleMessageRoutes));
  mux.handle("/api/upload", guarded(upload, &UploadHandler::handleUpload));
  mux.handle("/api/catalog/prompt",
             [catalog](http::Request& q) { return catalog->handlePrompt(q); });
  mux.handle("/api/push/config",
             bearer([push](http::Request& q, const Caller&) { return push->handleConfig(q); }));
  mux.handle("/api/push/subscriptions", guarded(push, &PushHandler::handleSubscriptions));
  mux.handle("/api/", [](http::Request&) { return errorResponse(404, "not found"); });
  mux.handle(kUploadsPrefix, [uploadStore](http::Request& q) {
    return uploadStore->serve(q, std::string_view(q.path).substr(kUploadsPrefix.size()));
  });

  // The browser client: its page at "/" and at every conversation's address, its files below
  // /app/ and its service worker at /sw.js (scoped to the whole origin). "/" is the shortest
  // pattern, so it only catches what no other route takes, and still answers those with 404.
  mux.handle("/dm/", web::serveAppPage);
  mux.handle("/app/", web::serveAppFile);
  mux.handle("/sw.js", web::serveAppFile);
  mux.handle("/", [](http::Request& q) {
    return q.path == "/" ? web::serveAppPage(q) : http::notFoundText();
  });

  http::Handler root = [routes](http::Request& request) { return routes->mux.serve(request); };
  return corsMiddleware(dependencies.corsAllowedOrigins)(std::move(root));
}

}  // namespace norvel::api
