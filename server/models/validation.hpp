// Checks on decoded request bodies. Each failure is one of the fixed errors below, whose text is
// answered to the client unchanged; handlers tell them apart with `err.is(...)`. Checks stop at
// the first failure and never change the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "server/models/requests.hpp"

namespace norvel::models {

// Account IDs and usernames alike; counted in bytes.
inline constexpr size_t UsernameMinLength = 3;
inline constexpr size_t UsernameMaxLength = 32;
// Counted in bytes of the password as sent.
inline constexpr size_t PasswordMinLength = 4;
inline constexpr size_t PasswordMaxLength = 72;
// Counted in code points of the trimmed title.
inline constexpr size_t ConversationTitleMaxLength = 120;

inline constexpr int64_t DefaultMessagePageLimit = 20;
inline constexpr int64_t MaxMessagePageLimit = 100;

inline const Error ErrAccountIDRequired = Error::sentinel("account_id is required");
inline const Error ErrAccountIDInvalid =
    Error::sentinel("account_id may contain only letters, numbers, dot, underscore, and hyphen");
inline const Error ErrAccountIDLength = Error::sentinel("account_id must be 3-32 characters");
inline const Error ErrUsernameRequired = Error::sentinel("username is required");
inline const Error ErrUsernameInvalid =
    Error::sentinel("username may contain only letters, numbers, dot, underscore, and hyphen");
inline const Error ErrUsernameLength = Error::sentinel("username must be 3-32 characters");
inline const Error ErrPasswordRequired = Error::sentinel("password is required");
inline const Error ErrPasswordLength = Error::sentinel("password must be 4-72 characters");
inline const Error ErrMessageContentRequired = Error::sentinel("message content is required");
inline const Error ErrMessageKindInvalid =
    Error::sentinel("message kind must be text or json_render");
inline const Error ErrMessageJSONRenderSpecRequired =
    Error::sentinel("json_render_spec object is required for json_render messages");
inline const Error ErrReactionEmojiRequired = Error::sentinel("emoji is required");
inline const Error ErrPageLimitOutOfRange = Error::sentinel("limit must be between 1 and 100");
inline const Error ErrConversationTitleTooLong =
    Error::sentinel("title must be at most 120 characters");
inline const Error ErrPushSubscriptionEndpointRequired = Error::sentinel("endpoint is required");
inline const Error ErrPushSubscriptionP256DHRequired = Error::sentinel("p256dh key is required");
inline const Error ErrPushSubscriptionAuthRequired = Error::sentinel("auth key is required");

// The characters of account IDs and usernames: at least one ASCII letter, digit, ".", "_" or
// "-", and nothing else.
struct UsernamePattern {
  bool matches(std::string_view text) const;
};
inline constexpr UsernamePattern usernamePattern{};

// The identifier rule: required after trimming, no surrounding white space, 3 to 32 bytes, then
// the pattern; each step fails with the matching error given.
Result<void> validateIdentifier(std::string_view value, const Error& required, const Error& invalid,
                                const Error& length);
Result<void> ValidateAccountID(std::string_view accountID);
Result<void> ValidateUsername(std::string_view username);
// Not blank, then 4 to 72 bytes counting surrounding white space, which a password keeps.
Result<void> validatePassword(std::string_view password);
// A user search: trimmed, not empty, at most 32 bytes (a single character is fine), the pattern.
Result<void> ValidateUsernameQuery(std::string_view query);

// True when the text, trimmed, is exactly one JSON object.
bool isJSONObject(std::string_view raw);

Result<void> Validate(const RegisterRequest& request);
Result<void> Validate(const LoginRequest& request);
Result<void> Validate(const UpdateUsernameRequest& request);
Result<void> Validate(const StartConversationRequest& request);
Result<void> Validate(const SendMessageRequest& request);
Result<void> Validate(const EditMessageRequest& request);
Result<void> Validate(const ToggleReactionRequest& request);
Result<void> Validate(const UpdateConversationRequest& request);
Result<void> Validate(const UpsertPushSubscriptionRequest& request);
Result<void> Validate(const DeletePushSubscriptionRequest& request);

}  // namespace norvel::models
