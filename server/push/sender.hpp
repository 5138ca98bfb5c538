// Delivery of encrypted push messages to push services over HTTP (libcurl).
#pragma once

#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/push/address_policy.hpp"

namespace norvel::push {

// One push message, ready to send.
struct PushRequest {
  std::string endpoint;
  std::string authorization;  // the VAPID "Authorization" value
  std::string body;           // the aes128gcm body
};

struct SendOptions {
  int ttlSeconds = 60;
  // Plain http endpoints are refused unless this is set (tests run a push service on loopback).
  bool allowHTTP = false;
  // Connections to restricted addresses (address_policy.hpp) are refused unless this is set.
  bool allowPrivateNetworks = false;
  // Certificate authorities to trust instead of the system's (tests run a push service with a
  // certificate of their own); empty: the system's.
  std::string caFile;
};

// The detail of a send that was refused because the endpoint's host led only to restricted
// addresses: no connection was made and nothing was sent. The error message names the host and
// the address, never the endpoint's path (which identifies the subscription to its push service).
struct RefusedEndpoint : ErrorDetail {
  std::string host;
  RestrictedAddress address;
};

// Posts every request at once, each on its own connection, so one slow push service never holds
// up the others, and waits until each has answered or `ctx` is done (its deadline bounds the
// whole call). Returns, in the order of `requests`, the response status or a transport error.
// The response bodies are never read. Unless `options.allowPrivateNetworks`, every address the
// endpoint's host resolves to is checked as the connection to it is opened, so the address that
// is checked is the one connected to (a name that resolves differently a second time gains
// nothing); a send that reached no allowed address fails with a `RefusedEndpoint` detail. With a
// proxy from the environment the address checked is the proxy's. Thread-safe; blocks the calling
// thread.
std::vector<Result<int>> sendAll(const Context& ctx, const std::vector<PushRequest>& requests,
                                 const SendOptions& options);

}  // namespace norvel::push
