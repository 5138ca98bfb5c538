#include "server/models/requests.hpp"

#include "common/text.hpp"

namespace norvel::models {

namespace {

// Registration and login read the same four keys.
template <class Credentials>
void bindCredentials(json::Fields& fields, Credentials& request) {
  fields.text("account_id", request.AccountID)
      .text("password", request.Password)
      .text("pin", request.LegacyPIN)
      .text("username", request.LegacyAccountID);
}

}  // namespace

void bindFields(json::Fields& fields, RegisterRequest& request) {
  bindCredentials(fields, request);
}

void bindFields(json::Fields& fields, LoginRequest& request) {
  bindCredentials(fields, request);
}

void bindFields(json::Fields& fields, UpdateUsernameRequest& request) {
  fields.text("username", request.Username);
}

void bindFields(json::Fields& fields, StartConversationRequest& request) {
  fields.text("username", request.Username);
}

void bindFields(json::Fields& fields, SendMessageRequest& request) {
  fields.optionalText("content", request.Content)
      .text("kind", request.Kind)
      .raw("json_render_spec", request.JSONRenderSpec);
}

void bindFields(json::Fields& fields, EditMessageRequest& request) {
  fields.text("content", request.Content);
}

void bindFields(json::Fields& fields, ToggleReactionRequest& request) {
  fields.text("emoji", request.Emoji);
}

void bindFields(json::Fields& fields, UpdateConversationRequest& request) {
  fields.text("title", request.Title);
}

void bindFields(json::Fields& fields, UpsertPushSubscriptionRequest& request) {
  fields.text("endpoint", request.Endpoint)
      .object("keys", [&keys = request.Keys](json::Fields& nested) {
        nested.text("p256dh", keys.P256DH).text("auth", keys.Auth);
      });
}

void bindFields(json::Fields& fields, DeletePushSubscriptionRequest& request) {
  fields.text("endpoint", request.Endpoint);
}

std::string firstNonEmpty(std::string_view first, std::string_view second) {
  return std::string(first.empty() ? second : first);
}

std::string AccountIDValue(const RegisterRequest& request) {
  return firstNonEmpty(request.AccountID, request.LegacyAccountID);
}

std::string AccountIDValue(const LoginRequest& request) {
  return firstNonEmpty(request.AccountID, request.LegacyAccountID);
}

std::string UsernameValue(const RegisterRequest& request) {
  return trimmed(AccountIDValue(request));
}

std::string PasswordValue(const RegisterRequest& request) {
  return firstNonEmpty(request.Password, request.LegacyPIN);
}

std::string PasswordValue(const LoginRequest& request) {
  return firstNonEmpty(request.Password, request.LegacyPIN);
}

}  // namespace norvel::models
