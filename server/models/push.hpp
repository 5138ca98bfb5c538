// Web Push subscriptions and configuration.
#pragma once

#include <string>

#include "common/time.hpp"

namespace norvel::models {

struct PushSubscription {
  std::string ID;
  std::string UserID;
  std::string Endpoint;
  std::string P256DH;
  std::string Auth;
  std::string UserAgent;
  Time CreatedAt;
  Time UpdatedAt;
};

struct WebPushKeys {
  std::string P256DH;
  std::string Auth;
};

struct PushConfigResponse {
  bool Enabled = false;
  std::string VAPIDPublicKey;
};

}  // namespace norvel::models
