#include "server/models/validation.hpp"

#include <algorithm>

#include "common/json/scan.hpp"
#include "common/text.hpp"

namespace norvel::models {

namespace {

bool isUsernameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

template <class Credentials>
Result<void> validateCredentials(const Credentials& request) {
  if (auto valid = ValidateAccountID(AccountIDValue(request)); !valid)
    return valid;
  return validatePassword(PasswordValue(request));
}

Result<void> requireText(std::string_view value, const Error& missing) {
  if (trimSpace(value).empty())
    return fail(missing);
  return {};
}

}  // namespace

bool UsernamePattern::matches(std::string_view text) const {
  return !text.empty() && std::ranges::all_of(text, isUsernameChar);
}

Result<void> validateIdentifier(std::string_view value, const Error& required, const Error& invalid,
                                const Error& length) {
  const std::string_view trimmedValue = trimSpace(value);
  if (trimmedValue.empty())
    return fail(required);
  if (trimmedValue.size() != value.size())
    return fail(invalid);
  if (value.size() < UsernameMinLength || value.size() > UsernameMaxLength)
    return fail(length);
  if (!usernamePattern.matches(value))
    return fail(invalid);
  return {};
}

Result<void> ValidateAccountID(std::string_view accountID) {
  return validateIdentifier(accountID, ErrAccountIDRequired, ErrAccountIDInvalid,
                            ErrAccountIDLength);
}

Result<void> ValidateUsername(std::string_view username) {
  return validateIdentifier(username, ErrUsernameRequired, ErrUsernameInvalid, ErrUsernameLength);
}

Result<void> validatePassword(std::string_view password) {
  if (trimSpace(password).empty())
    return fail(ErrPasswordRequired);
  if (password.size() < PasswordMinLength || password.size() > PasswordMaxLength) {
    return fail(ErrPasswordLength);
  }
  return {};
}

Result<void> ValidateUsernameQuery(std::string_view query) {
  const std::string_view value = trimSpace(query);
  if (value.empty())
    return fail(ErrUsernameRequired);
  if (value.size() > UsernameMaxLength)
    return fail(ErrUsernameLength);
  if (!usernamePattern.matches(value))
    return fail(ErrUsernameInvalid);
  return {};
}

bool isJSONObject(std::string_view raw) {
  const std::string_view value = trimSpace(raw);
  return !value.empty() && value.front() == '{' && json::isValid(value);
}

Result<void> Validate(const RegisterRequest& request) {
  return validateCredentials(request);
}

Result<void> Validate(const LoginRequest& request) {
  return validateCredentials(request);
}

Result<void> Validate(const UpdateUsernameRequest& request) {
  const std::string_view username = trimSpace(request.Username);
  if (username.empty())
    return {};  // clears the custom username
  return ValidateUsername(username);
}

Result<void> Validate(const StartConversationRequest& request) {
  return ValidateUsername(request.Username);
}

Result<void> Validate(const SendMessageRequest& request) {
  const std::string_view kind = request.Kind.empty() ? MessageKindText : request.Kind;
  if (kind == MessageKindText) {
    if (!request.Content || trimSpace(*request.Content).empty()) {
      return fail(ErrMessageContentRequired);
    }
    return {};
  }
  if (kind == MessageKindJSONRender) {
    if (!isJSONObject(request.JSONRenderSpec))
      return fail(ErrMessageJSONRenderSpecRequired);
    return {};
  }
  return fail(ErrMessageKindInvalid);
}

Result<void> Validate(const EditMessageRequest& request) {
  return requireText(request.Content, ErrMessageContentRequired);
}

Result<void> Validate(const ToggleReactionRequest& request) {
  return requireText(request.Emoji, ErrReactionEmojiRequired);
}

Result<void> Validate(const UpdateConversationRequest& request) {
  if (countRunes(trimSpace(request.Title)) > ConversationTitleMaxLength) {
    return fail(ErrConversationTitleTooLong);
  }
  return {};
}

Result<void> Validate(const UpsertPushSubscriptionRequest& request) {
  if (auto valid = requireText(request.Endpoint, ErrPushSubscriptionEndpointRequired); !valid) {
    return valid;
  }
  if (auto valid = requireText(request.Keys.P256DH, ErrPushSubscriptionP256DHRequired); !valid) {
    return valid;
  }
  return requireText(request.Keys.Auth, ErrPushSubscriptionAuthRequired);
}

Result<void> Validate(const DeletePushSubscriptionRequest& request) {
  return requireText(request.Endpoint, ErrPushSubscriptionEndpointRequired);
}

}  // namespace norvel::models
