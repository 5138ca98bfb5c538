#include "server/models/validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norvel::models {
namespace {

// The error a check returned, or null when it passed.
const Error* failure(const Result<void>& result) {
  return result ? nullptr : &result.error();
}

void expectOutcome(const Result<void>& result, const Error* want, const std::string& label) {
  if (want == nullptr) {
    EXPECT_TRUE(result.has_value()) << label << ": " << result.error().message();
    return;
  }
  ASSERT_FALSE(result.has_value()) << label;
  EXPECT_TRUE(result.error().is(*want)) << label << ": " << result.error().message();
  EXPECT_EQ(result.error().message(), want->message()) << label;
}

struct TextCase {
  std::string value;
  const Error* want;
};

TEST(Identifiers, FollowTheRuleInOrder) {
  const std::string twoByteLetter = "\xC3\xA9";  // é
  const TextCase cases[] = {
      {"alice", nullptr},
      {"a.b_c-9", nullptr},
      {std::string(32, 'x'), nullptr},
      {"abc", nullptr},
      {"ab", &ErrAccountIDLength},
      {std::string(33, 'x'), &ErrAccountIDLength},
      {"a b c", &ErrAccountIDInvalid},
      {" abc", &ErrAccountIDInvalid},  // surrounding blanks: invalid, not a length error
      {"ab\t", &ErrAccountIDInvalid},
      {"", &ErrAccountIDRequired},
      {" \t\n", &ErrAccountIDRequired},
      {twoByteLetter + twoByteLetter, &ErrAccountIDInvalid},  // four bytes pass the length step
      {twoByteLetter, &ErrAccountIDLength},
      {"al%ce", &ErrAccountIDInvalid},
  };
  for (const TextCase& c : cases)
    expectOutcome(ValidateAccountID(c.value), c.want, c.value);

  EXPECT_TRUE(failure(ValidateUsername("ab"))->is(ErrUsernameLength));
  EXPECT_TRUE(failure(ValidateUsername(""))->is(ErrUsernameRequired));
  EXPECT_TRUE(failure(ValidateUsername("a/b"))->is(ErrUsernameInvalid));
  EXPECT_FALSE(failure(ValidateUsername("a/b"))->is(ErrAccountIDInvalid));
}

TEST(Passwords, CountBytesAsSentAndNeverTrim) {
  const TextCase cases[] = {
      {"abcd", nullptr},
      {"abc ", nullptr},  // four bytes with the blank
      {"abc", &ErrPasswordLength},
      {"    ", &ErrPasswordRequired},
      {"", &ErrPasswordRequired},
      {std::string(72, 'p'), nullptr},
      {std::string(73, 'p'), &ErrPasswordLength},
      {"\xC3\xA9\xC3\xA9", nullptr},  // two letters, four bytes
  };
  for (const TextCase& c : cases)
    expectOutcome(validatePassword(c.value), c.want, c.value);
}

TEST(UsernameQuery, HasNoMinimumLength) {
  const TextCase cases[] = {
      {"a", nullptr},
      {" a ", nullptr},
      {"a%", &ErrUsernameInvalid},
      {"  ", &ErrUsernameRequired},
      {std::string(32, 'q'), nullptr},
      {std::string(33, 'q'), &ErrUsernameLength},
  };
  for (const TextCase& c : cases)
    expectOutcome(ValidateUsernameQuery(c.value), c.want, c.value);
}

TEST(JSONObject, RequiresOneObject) {
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},    {" \n{\"a\":[1,2]} ", true},
      {"[]", false},   {"\"{}\"", false},
      {"", false},     {"   ", false},
      {"{", false},    {"{} {}", false},
      {"null", false}, {"{\"a\":1,}", false},
      {"1", false},
  };
  for (const auto& [raw, want] : cases)
    EXPECT_EQ(isJSONObject(raw), want) << raw;
}

TEST(AccountRequests, CheckAccountIDThenPassword) {
  struct Case {
    RegisterRequest request;
    const Error* want;
  };
  const Case cases[] = {
      {{"alice", "secret", "", ""}, nullptr},
      {{"", "", "1234", "legacy"}, nullptr},  // "username" and "pin" alone
      {{"ab", "x", "", ""}, &ErrAccountIDLength},
      {{"alice", "", "", ""}, &ErrPasswordRequired},
      {{"alice", "abc", "123456", ""}, &ErrPasswordLength},  // "pin" only stands in for empty
      {{"", "secret", "", ""}, &ErrAccountIDRequired},
  };
  for (const Case& c : cases) {
    expectOutcome(Validate(c.request), c.want, c.request.AccountID);
    const LoginRequest login{c.request.AccountID, c.request.Password, c.request.LegacyPIN,
                             c.request.LegacyAccountID};
    expectOutcome(Validate(login), c.want, c.request.AccountID);
  }
}

TEST(UsernameRequests, DifferOnSurroundingWhiteSpace) {
  const TextCase updates[] = {
      {"   ", nullptr},  // clears the username
      {"", nullptr},
      {" bob ", nullptr},
      {"bo", &ErrUsernameLength},
      {"b o b", &ErrUsernameInvalid},
  };
  for (const TextCase& c : updates) {
    expectOutcome(Validate(UpdateUsernameRequest{c.value}), c.want, c.value);
  }
  const TextCase starts[] = {
      {"bob", nullptr},
      {" bob ", &ErrUsernameInvalid},
      {"", &ErrUsernameRequired},
      {"bo", &ErrUsernameLength},
  };
  for (const TextCase& c : starts) {
    expectOutcome(Validate(StartConversationRequest{c.value}), c.want, c.value);
  }
}

TEST(SendMessage, DependsOnTheKind) {
  struct Case {
    const char* label;
    SendMessageRequest request;
    const Error* want;
  };
  const Case cases[] = {
      {"text", {"hello", "", ""}, nullptr},
      {"explicit text", {"hello", "text", ""}, nullptr},
      {"blank content", {"  \n", "", ""}, &ErrMessageContentRequired},
      {"absent content", {std::nullopt, "text", ""}, &ErrMessageContentRequired},
      {"kind in capitals", {"hi", "JSON_RENDER", R"({"a":1})"}, &ErrMessageKindInvalid},
      {"kind with blank", {"hi", " text", ""}, &ErrMessageKindInvalid},
      {"spec object", {std::nullopt, "json_render", R"({"root":"x"})"}, nullptr},
      {"spec ignores content", {"", "json_render", " {} "}, nullptr},
      {"spec array", {"hi", "json_render", "[]"}, &ErrMessageJSONRenderSpecRequired},
      {"spec string", {"hi", "json_render", R"("{}")"}, &ErrMessageJSONRenderSpecRequired},
      {"spec missing", {"hi", "json_render", ""}, &ErrMessageJSONRenderSpecRequired},
      {"spec null", {"hi", "json_render", "null"}, &ErrMessageJSONRenderSpecRequired},
  };
  for (const Case& c : cases)
    expectOutcome(Validate(c.request), c.want, c.label);
}

TEST(OtherRequests, RequireTheirTrimmedFields) {
  expectOutcome(Validate(EditMessageRequest{" fixed "}), nullptr, "edit");
  expectOutcome(Validate(EditMessageRequest{" \t"}), &ErrMessageContentRequired, "edit blank");
  expectOutcome(Validate(ToggleReactionRequest{"\xF0\x9F\x91\x8D"}), nullptr, "emoji");
  expectOutcome(Validate(ToggleReactionRequest{" "}), &ErrReactionEmojiRequired, "emoji blank");
  expectOutcome(Validate(DeletePushSubscriptionRequest{"https://p"}), nullptr, "delete");
  expectOutcome(Validate(DeletePushSubscriptionRequest{""}), &ErrPushSubscriptionEndpointRequired,
                "delete blank");

  struct Case {
    UpsertPushSubscriptionRequest request;
    const Error* want;
  };
  const Case upserts[] = {
      {{"https://p", {"k", "a"}}, nullptr},
      {{" ", {"", ""}}, &ErrPushSubscriptionEndpointRequired},
      {{"https://p", {" ", ""}}, &ErrPushSubscriptionP256DHRequired},
      {{"https://p", {"k", "\n"}}, &ErrPushSubscriptionAuthRequired},
  };
  for (const Case& c : upserts)
    expectOutcome(Validate(c.request), c.want, c.request.Endpoint);
}

TEST(ConversationTitle, CountsCodePointsAfterTrimming) {
  const std::string snowman = "\xE2\x98\x83";  // three bytes, one code point
  std::string snowmen120;
  for (int i = 0; i < 120; ++i)
    snowmen120 += snowman;
  const TextCase cases[] = {
      {std::string(120, 't'), nullptr},
      {std::string(121, 't'), &ErrConversationTitleTooLong},
      {snowmen120, nullptr},
      {snowmen120 + "x", &ErrConversationTitleTooLong},
      {std::string(130, ' '), nullptr},
      {"  " + std::string(120, 't') + "  ", nullptr},
      {std::string(121, '\xFF'), &ErrConversationTitleTooLong},  // each invalid byte counts
      {"", nullptr},
  };
  for (const TextCase& c : cases) {
    expectOutcome(Validate(UpdateConversationRequest{c.value}), c.want,
                  std::to_string(c.value.size()) + " bytes");
  }
}

}  // namespace
}  // namespace norvel::models
