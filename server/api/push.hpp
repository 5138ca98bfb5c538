// The push configuration and the caller's browser push subscriptions (behind bearer
// authentication). Safe for concurrent use: the handler holds no mutable state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/time.hpp"
#include "server/api/caller.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/push/service.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

class PushHandler {
 public:
  using Clock = std::function<Time()>;
  using IDSource = std::function<Result<std::string>()>;

  struct Parts {
    std::shared_ptr<const push::Service> push;  // null: push not configured
    Clock now;
    IDSource newID;  // version 4 UUIDs for subscriptions
  };

  PushHandler(store::Store& store, Parts parts)
      : store_(store),
        push_(std::move(parts.push)),
        now_(std::move(parts.now)),
        newID_(std::move(parts.newID)) {}

  // GET: {"enabled": false} or {"enabled": true, "vapid_public_key": ...}; other methods 405.
  http::Response handleConfig(http::Request& request) const;
  // POST registers (or takes over) a subscription, DELETE removes one of the caller's; other
  // methods 405.
  http::Response handleSubscriptions(http::Request& request, const Caller& caller) const;

 private:
  http::Response handleUpsert(http::Request& request, const Caller& caller) const;
  http::Response handleDelete(http::Request& request, const Caller& caller) const;

  store::Store& store_;
  std::shared_ptr<const push::Service> push_;
  Clock now_;
  IDSource newID_;
};

}  // namespace norvel::api
