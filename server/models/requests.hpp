// Request bodies the API accepts, the keys each one declares to the strict JSON decoder, and the
// values derived from the account requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/decode.hpp"
#include "server/models/message.hpp"
#include "server/models/push.hpp"

namespace norvel::models {

struct RegisterRequest {
  std::string accountID;
  std::string password;
  std::string legacyPIN;        // "pin": the older name of the password
  std::string legacyAccountID;  // "username": the older name of the account ID
};

// Registration on a server that admits by invite: the credentials and the invite's code.
struct InvitedRegisterRequest : RegisterRequest {
  std::string inviteCode;
};

struct LoginRequest {
  std::string accountID;
  std::string password;
  std::string legacyPIN;
  std::string legacyAccountID;
};

struct UpdateUsernameRequest {
  std::string username;
};

// Opens the direct conversation with the user of this username.
struct StartConversationRequest {
  std::string username;
};

struct SendMessageRequest {
  std::optional<std::string> content;  // "content": null counts as absent
  MessageKind kind;                    // empty means "text"
  RawJSON jsonRenderSpec;              // exactly as received
};

struct EditMessageRequest {
  std::string content;
};

struct ToggleReactionRequest {
  std::string emoji;
};

struct UpdateConversationRequest {
  std::string title;
};

struct UpsertPushSubscriptionRequest {
  std::string endpoint;
  WebPushKeys keys;
};

struct DeletePushSubscriptionRequest {
  std::string endpoint;
};

// Bind each key of a request body to its field, for json::decodeStrict. A missing key leaves
// its field as it is; null leaves a text field as it is and makes an optional one absent.
void bindFields(json::Fields& fields, RegisterRequest& request);
void bindFields(json::Fields& fields, InvitedRegisterRequest& request);
void bindFields(json::Fields& fields, LoginRequest& request);
void bindFields(json::Fields& fields, UpdateUsernameRequest& request);
void bindFields(json::Fields& fields, StartConversationRequest& request);
void bindFields(json::Fields& fields, SendMessageRequest& request);
void bindFields(json::Fields& fields, EditMessageRequest& request);
void bindFields(json::Fields& fields, ToggleReactionRequest& request);
void bindFields(json::Fields& fields, UpdateConversationRequest& request);
void bindFields(json::Fields& fields, UpsertPushSubscriptionRequest& request);
void bindFields(json::Fields& fields, DeletePushSubscriptionRequest& request);

// Decodes exactly one JSON object into a new request record: unknown keys, trailing data and an
// empty body are refused.
template <class Request>
Result<Request> decodeRequest(std::string_view body) {
  Request request;
  json::Fields fields;
  bindFields(fields, request);
  if (auto decoded = json::decodeStrict(body, fields); !decoded) {
    return fail(decoded.error());
  }
  return request;
}

// `first` when it has at least one character (white space counts), otherwise `second`.
std::string firstNonEmpty(std::string_view first, std::string_view second);

// The account ID as sent: "account_id", or "username" when that is empty. Not trimmed.
std::string accountIDValue(const RegisterRequest& request);
std::string accountIDValue(const LoginRequest& request);

// The initial username of a new account: the account ID trimmed.
std::string usernameValue(const RegisterRequest& request);

// The password as sent: "password", or "pin" when that is empty. Never trimmed.
std::string passwordValue(const RegisterRequest& request);
std::string passwordValue(const LoginRequest& request);

}  // namespace norvel::models
