#include "server/api/middleware.hpp"

#include <gtest/gtest.h>

#include "server/api/http.hpp"
#include "server/store/open.hpp"
#include "tests/support/process.hpp"

namespace norvel::api {
namespace {

TEST(ParseBearerToken, AcceptsOneSchemeAndToken) {
  const std::pair<const char*, const char*> accepted[] = {{"Bearer abc", "abc"},
                                                          {"bearer abc", "abc"},
                                                          {"  BEARER   abc  ", "abc"},
                                                          {"Bearer a b", "a b"}};
  for (const auto& [header, token] : accepted)
    EXPECT_EQ(parseBearerToken(header).value(), token) << header;

  const std::pair<const char*, const char*> refused[] = {
      {"", "invalid authorization header"},
      {"Bearer", "invalid authorization header"},
      {"Bearer\tabc", "invalid authorization header"},
      {"Basic abc", "invalid authorization header"},
      {"Bearerabc", "invalid authorization header"},
      {"Bearer \t ", "invalid authorization header"},
      {"Bearer \xC2\xA0", "invalid authorization header"},
  };
  for (const auto& [header, message] : refused) {
    auto token = parseBearerToken(header);
    ASSERT_FALSE(token) << header;
    EXPECT_EQ(token.error().message(), message) << header;
  }
}

struct Served {
  http::Response response;
  bool reachedNext = false;
};

Served throughCORS(const std::vector<std::string>& origins, std::string method,
                   std::string origin) {
  Served served;
  http::Request request;
  request.method = std::move(method);
  request.path = "/api/conversations";
  if (!origin.empty())
    request.headers.set("Origin", origin);
  served.response = corsMiddleware(origins)([&](http::Request&) {
    served.reachedNext = true;
    return errorResponse(401, "missing or invalid bearer token");
  })(request);
  return served;
}

TEST(CORSMiddleware, AnswersPreflightsWithoutRouting) {
  const Served served = throughCORS({"*"}, "OPTIONS", "");
  EXPECT_FALSE(served.reachedNext);
  EXPECT_EQ(served.response.status, 204);
  EXPECT_EQ(served.response.body, "");
  EXPECT_FALSE(served.response.headers.has("Content-Type"));
  EXPECT_EQ(served.response.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(served.response.headers.get("Access-Control-Allow-Methods"),
            "GET,POST,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(served.response.headers.get("Access-Control-Allow-Headers"),
            "Authorization,Content-Type");
  EXPECT_FALSE(served.response.headers.has("Vary"));
}

TEST(CORSMiddleware, AllowsOnlyConfiguredOriginsExactly) {
  struct Case {
    std::vector<std::string> origins;
    std::string origin;
    std::optional<std::string> allowed;
  };
  const Case cases[] = {
      {{" a.example", "b.example "}, "b.example", "b.example"},
      {{"a.example", "b.example"}, "c.example", std::nullopt},
      {{"a.example"}, "A.EXAMPLE", std::nullopt},
      {{"a.example"}, "", std::nullopt},
      {{"", " "}, "c.example", "*"},
      {{"a.example", "*"}, "c.example", "*"},
  };
  for (const Case& c : cases) {
    const Served served = throughCORS(c.origins, "GET", c.origin);
    EXPECT_TRUE(served.reachedNext);
    EXPECT_EQ(served.response.status, 401);
    const auto allowed = served.response.headers.get("Access-Control-Allow-Origin");
    EXPECT_EQ(allowed ? std::optional<std::string>(*allowed) : std::nullopt, c.allowed) << c.origin;
    const auto vary = served.response.headers.values("Vary");
    if (c.origin.empty()) {
      EXPECT_TRUE(vary.empty());
    } else {
      EXPECT_EQ(vary, (std::vector<std::string_view>{"Origin", "Access-Control-Request-Method",
                                                     "Access-Control-Request-Headers"}));
    }
    EXPECT_TRUE(served.response.headers.has("Access-Control-Allow-Methods"));
  }
}

class BearerAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::openSQLiteStore(Context(), (dir_.path() / "auth.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    ASSERT_TRUE(store_->createUser(Context(), {"u-1", "alice", "alice", "hash", nowUTC()}));
    ASSERT_TRUE(store_->createSession(Context(), {"token-1", "u-1", nowUTC()}));
  }

  http::Response call(std::optional<std::string> authorization) {
    http::Request request;
    request.method = "GET";
    if (authorization)
      request.headers.set("Authorization", *authorization);
    return bearerAuthMiddleware(*store_)([](http::Request&, const Caller& caller) {
      return jsonTextResponse(200, "\"" + caller.user.accountID + " " + caller.user.username + " " +
                                       caller.token + "\"");
    })(request);
  }

  testing::TempDir dir_;
  std::unique_ptr<store::Store> store_;
};

TEST_F(BearerAuthTest, HandsTheUserAndTokenToTheNextHandler) {
  const http::Response response = call("Bearer token-1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "\"alice alice token-1\"\n");
}

TEST_F(BearerAuthTest, RefusesMissingUnknownAndUnverifiableTokens) {
  EXPECT_EQ(call(std::nullopt).body, "{\"error\":\"missing or invalid bearer token\"}\n");
  EXPECT_EQ(call("Bearer ").body, "{\"error\":\"missing or invalid bearer token\"}\n");
  EXPECT_EQ(call("Bearer unknown").status, 401);
  EXPECT_EQ(call("Bearer unknown").body, "{\"error\":\"invalid session token\"}\n");
  ASSERT_TRUE(store_->close());
  EXPECT_EQ(call("Bearer token-1").status, 500);
  EXPECT_EQ(call("Bearer token-1").body, "{\"error\":\"failed to validate bearer token\"}\n");
}

TEST(ResponseHelpers, WriteJSONEscapesAndErrorsCarryTheirStatus) {
  const http::Response error = errorResponse(400, "<b>&</b>");
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(error.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(error.body, "{\"error\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");

  const http::Response notAllowed = methodNotAllowedResponse("GET, PATCH");
  EXPECT_EQ(notAllowed.status, 405);
  EXPECT_EQ(notAllowed.headers.get("Allow"), "GET, PATCH");
  EXPECT_EQ(notAllowed.body, "{\"error\":\"method not allowed\"}\n");

  const http::Response empty = statusResponse(204);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.has("Content-Type"));
}

TEST(DecodeJSONBody, IsStrict) {
  for (const char* body : {"", "{\"username\":\"a\",\"email\":\"x\"}", "{\"username\":\"a\"}{}",
                           "{\"username\":1}", "[1]"}) {
    http::Request request;
    request.body = body;
    EXPECT_FALSE(decodeJSONBody<models::UpdateUsernameRequest>(request).has_value()) << body;
  }
  http::Request request;
  request.body = "{\"USERNAME\":\"a\",\"username\":\"b\"} \n";
  EXPECT_EQ(decodeJSONBody<models::UpdateUsernameRequest>(request).value().username, "b");
}

}  // namespace
}  // namespace norvel::api
