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

Result<void> requireText(std::string_view value, const Error& missing) {
  if (trimSpace(value).empty())
    return fail(missing);
  return {};
}

Result<void> refuseNUL(std::string_view value, const Error& nul) {
  if (value.find('\0') != std::string_view::npos)
    return fail(nul);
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
  if (value.size() < kUsernameMinLength || value.size() > kUsernameMaxLength)
    return fail(length);
  if (!kUsernamePattern.matches(value))
    return fail(invalid);
  return {};
}

Result<void> validateAccountID(std::string_view accountID) {
  return validateIdentifier(accountID, kAccountIDRequired, kAccountIDInvalid, kAccountIDLength);
}

Result<void> validateUsername(std::string_view username) {
  return validateIdentifier(username, kUsernameRequired, kUsernameInvalid, kUsernameLength);
}

Result<void> validatePassword(std::string_view password) {
  if (trimSpace(password).empty())
    return fail(kPasswordRequired);
  if (password.size() < kPasswordMinLength || password.size() > kPasswordMaxLength) {
    return fail(kPasswordLength);
  }
  return {};
}

Result<void> validateUsernameQuery(std::string_view query) {
  const std::string_view value = trimSpace(query);
  if (value.empty())
    return fail(kUsernameRequired);
  if (value.size() > kUsernameMaxLength)
    return fail(kUsernameLength);
  if (!kUsernamePattern.matches(value))
    return fail(kUsernameInvalid);
  return {};
}

bool isJSONObject(std::string_view raw) {
  const std::string_view value = trimSpace(raw);
  return !value.empty() && value.front() == '{' && json::isValid(value);
}

Result<void> validateNewPassword(std::string_view password) {
  if (auto valid = validatePassword(password); !valid)
    return valid;
  // Refused before hashing. A login with such a password is no different from a wrong one: no
  // stored password can contain a NUL byte.
  if (password.find('\0') != std::string_view::npos)
    return fail(kPasswordNUL);
  return {};
}

Result<void> validate(const RegisterRequest& request) {
  if (auto valid = validateAccountID(accountIDValue(request)); !valid)
    return valid;
  return validateNewPassword(passwordValue(request));
}

Result<void> validate(const LoginRequest& request) {
  if (auto valid = validateAccountID(accountIDValue(request)); !valid)
    return valid;
  return validatePassword(passwordValue(request));
}

Result<void> validate(const UpdateUsernameRequest& request) {
  const std::string_view username = trimSpace(request.username);
  if (username.empty())
    return {};  // clears the custom username
  return validateUsername(username);
}

Result<void> validate(const StartConversationRequest& request) {
  return validateUsername(request.username);
}

Result<void> validate(const SendMessageRequest& request) {
  const std::string_view kind = request.kind.empty() ? kMessageKindText : request.kind;
  if (kind == kMessageKindText) {
    if (!request.content || trimSpace(*request.content).empty()) {
      return fail(kMessageContentRequired);
    }
    return refuseNUL(*request.content, kMessageContentNUL);
  }
  if (kind == kMessageKindJSONRender) {
    if (!isJSONObject(request.jsonRenderSpec))
      return fail(kMessageJSONRenderSpecRequired);
    return {};
  }
  return fail(kMessageKindInvalid);
}

Result<void> validate(const EditMessageRequest& request) {
  if (auto valid = requireText(request.content, kMessageContentRequired); !valid)
    return valid;
  return refuseNUL(request.content, kMessageContentNUL);
}

Result<void> validate(const ToggleReactionRequest& request) {
  if (auto valid = requireText(request.emoji, kReactionEmojiRequired); !valid)
    return valid;
  return refuseNUL(request.emoji, kReactionEmojiNUL);
}

Result<void> validate(const UpdateConversationRequest& request) {
  if (countRunes(trimSpace(request.title)) > kConversationTitleMaxLength) {
    return fail(kConversationTitleTooLong);
  }
  return refuseNUL(request.title, kConversationTitleNUL);
}

Result<void> validateMessageContent(std::string_view content) {
  return refuseNUL(content, kMessageContentNUL);
}

Result<void> validate(const UpsertPushSubscriptionRequest& request) {
  if (auto valid = requireText(request.endpoint, kPushSubscriptionEndpointRequired); !valid) {
    return valid;
  }
  if (auto valid = requireText(request.keys.p256dh, kPushSubscriptionP256DHRequired); !valid) {
    return valid;
  }
  return requireText(request.keys.auth, kPushSubscriptionAuthRequired);
}

Result<void> validate(const DeletePushSubscriptionRequest& request) {
  return requireText(request.endpoint, kPushSubscriptionEndpointRequired);
}

}  // namespace norvel::models
