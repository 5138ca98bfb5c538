#include "server/models/requests.hpp"

#include "common/text.hpp"

namespace norvel::models {

namespace {

// Registration and login read the same four keys.
template <class Credentials>
void bindCredentials(json::Fields& fields, Credentials& request) {
  fields.text("account_id", request.accountID)
      .text("password", request.password)
      .text("pin", request.legacyPIN)
      .text("username", request.legacyAccountID);
}

}  // namespace

void bindFields(json::Fields& fields, RegisterRequest& request) {
  bindCredentials(fields, request);
}

void bindFields(json::Fields& fields, InvitedRegisterRequest& request) {
  bindCredentials(fields, request);
  fields.text("invite_code", request.inviteCode);
}

void bindFields(json::Fields& fields, LoginRequest& request) {
  bindCredentials(fields, request);
}

void bindFields(json::Fields& fields, UpdateUsernameRequest& request) {
  fields.text("username", request.username);
}

void bindFields(json::Fields& fields, StartConversationRequest& request) {
  fields.text("username", request.username);
}

void bindFields(json::Fields& fields, SendMessageRequest& request) {
  fields.optionalText("content", request.content)
      .text("kind", request.kind)
      .raw("json_render_spec", request.jsonRenderSpec);
}

void bindFields(json::Fields& fields, EditMessageRequest& request) {
  fields.text("content", request.content);
}

void bindFields(json::Fields& fields, ToggleReactionRequest& request) {
  fields.text("emoji", request.emoji);
}

void bindFields(json::Fields& fields, UpdateConversationRequest& request) {
  fields.text("title", request.title);
}

void bindFields(json::Fields& fields, UpsertPushSubscriptionRequest& request) {
  fields.text("endpoint", request.endpoint)
      .object("keys", [&keys = request.keys](json::Fields& nested) {
        nested.text("p256dh", keys.p256dh).text("auth", keys.auth);
      });
}

void bindFields(json::Fields& fields, DeletePushSubscriptionRequest& request) {
  fields.text("endpoint", request.endpoint);
}

std::string firstNonEmpty(std::string_view first, std::string_view second) {
  return std::string(first.empty() ? second : first);
}

std::string accountIDValue(const RegisterRequest& request) {
  return firstNonEmpty(request.accountID, request.legacyAccountID);
}

std::string accountIDValue(const LoginRequest& request) {
  return firstNonEmpty(request.accountID, request.legacyAccountID);
}

std::string usernameValue(const RegisterRequest& request) {
  return trimmed(accountIDValue(request));
}

std::string passwordValue(const RegisterRequest& request) {
  return firstNonEmpty(request.password, request.legacyPIN);
}

std::string passwordValue(const LoginRequest& request) {
  return firstNonEmpty(request.password, request.legacyPIN);
}

}  // namespace norvel::models
