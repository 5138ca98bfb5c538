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
inline constexpr size_t kUsernameMinLength = 3;
inline constexpr size_t kUsernameMaxLength = 32;
// Counted in bytes of the password as sent.
inline constexpr size_t kPasswordMinLength = 4;
inline constexpr size_t kPasswordMaxLength = 72;
// Counted in code points of the trimmed title.
inline constexpr size_t kConversationTitleMaxLength = 120;

inline constexpr int64_t kDefaultMessagePageLimit = 20;
inline constexpr int64_t kMaxMessagePageLimit = 100;

inline const Error kAccountIDRequired = Error::sentinel("account_id is required");
inline const Error kAccountIDInvalid =
    Error::sentinel("account_id may contain only letters, numbers, dot, underscore, and hyphen");
inline const Error kAccountIDLength = Error::sentinel("account_id must be 3-32 characters");
inline const Error kUsernameRequired = Error::sentinel("username is required");
inline const Error kUsernameInvalid =
    Error::sentinel("username may contain only letters, numbers, dot, underscore, and hyphen");
inline const Error kUsernameLength = Error::sentinel("username must be 3-32 characters");
inline const Error kPasswordRequired = Error::sentinel("password is required");
inline const Error kPasswordLength = Error::sentinel("password must be 4-72 characters");
// bcrypt reads a password as a C string and would cut it at the first NUL byte.
inline const Error kPasswordNUL = Error::sentinel("password must not contain NUL characters");
inline const Error kMessageContentRequired = Error::sentinel("message content is required");
// PostgreSQL cannot store a NUL character in text (its client library would cut the text short
// there), so no stored text may hold one, whichever database is used.
inline const Error kMessageContentNUL =
    Error::sentinel("message content must not contain NUL characters");
inline const Error kConversationTitleNUL = Error::sentinel("title must not contain NUL characters");
inline const Error kReactionEmojiNUL = Error::sentinel("emoji must not contain NUL characters");
inline const Error kMessageKindInvalid =
    Error::sentinel("message kind must be text or json_render");
inline const Error kMessageJSONRenderSpecRequired =
    Error::sentinel("json_render_spec object is required for json_render messages");
inline const Error kReactionEmojiRequired = Error::sentinel("emoji is required");
inline const Error kPageLimitOutOfRange = Error::sentinel("limit must be between 1 and 100");
inline const Error kConversationTitleTooLong =
    Error::sentinel("title must be at most 120 characters");
inline const Error kPushSubscriptionEndpointRequired = Error::sentinel("endpoint is required");
inline const Error kPushSubscriptionP256DHRequired = Error::sentinel("p256dh key is required");
inline const Error kPushSubscriptionAuthRequired = Error::sentinel("auth key is required");

// The characters of account IDs and usernames: at least one ASCII letter, digit, ".", "_" or
// "-", and nothing else.
struct UsernamePattern {
  bool matches(std::string_view text) const;
};
inline constexpr UsernamePattern kUsernamePattern{};

// The identifier rule: required after trimming, no surrounding white space, 3 to 32 bytes, then
// the pattern; each step fails with the matching error given.
Result<void> validateIdentifier(std::string_view value, const Error& required, const Error& invalid,
                                const Error& length);
Result<void> validateAccountID(std::string_view accountID);
Result<void> validateUsername(std::string_view username);
// Not blank, then 4 to 72 bytes counting surrounding white space, which a password keeps.
Result<void> validatePassword(std::string_view password);
// A password to be stored: as above, and without a NUL byte.
Result<void> validateNewPassword(std::string_view password);
// A user search: trimmed, not empty, at most 32 bytes (a single character is fine), the pattern.
Result<void> validateUsernameQuery(std::string_view query);

// True when the text, trimmed, is exactly one JSON object.
bool isJSONObject(std::string_view raw);

// The account ID, then the password; a registration's password may not hold a NUL byte either.
Result<void> validate(const RegisterRequest& request);
Result<void> validate(const LoginRequest& request);
Result<void> validate(const UpdateUsernameRequest& request);
Result<void> validate(const StartConversationRequest& request);
Result<void> validate(const SendMessageRequest& request);
Result<void> validate(const EditMessageRequest& request);
Result<void> validate(const ToggleReactionRequest& request);
// The content of a message sent as a form: kMessageContentNUL when it holds a NUL character.
Result<void> validateMessageContent(std::string_view content);
Result<void> validate(const UpdateConversationRequest& request);
Result<void> validate(const UpsertPushSubscriptionRequest& request);
Result<void> validate(const DeletePushSubscriptionRequest& request);

}  // namespace norvel::models
