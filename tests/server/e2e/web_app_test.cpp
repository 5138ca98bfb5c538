// The browser client as the real server hands it out: its page at "/" and at conversation
// addresses, its files with their types, entity tags and a strict content policy, and nothing
// else changed around them.
#include <gtest/gtest.h>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shared_server.hpp"

namespace norvel::testing {
namespace {

class WebApp : public SharedServerTest<WebApp> {};

TEST_F(WebApp, ServesThePageAndFilesWithTheirTypesAndPolicy) {
  // Kept as the reference: the conversation addresses below must return exactly the same page.
  const std::string page = request(port(), "GET", "/").body;
  ASSERT_NE(page.find("<script type=\"module\" src=\"/app/main.js\"></script>"), std::string::npos);
  // Any path below /dm/ gives the page, whether or not it looks like a conversation id, so the
  // server doesn't check the address before answering.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/dm/5b1f7c0e-2d7e-4c43-9d1a-3f0e8a6b9c21", "text/html; charset=utf-8"},
      {"/dm/anything/else", "text/html; charset=utf-8"},
      {"/app/main.js", "text/javascript; charset=utf-8"},
      {"/app/render.js", "text/javascript; charset=utf-8"},
      {"/app/style.css", "text/css; charset=utf-8"},
      {"/sw.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [target, type] : cases) {
    const HTTPResponse response = request(port(), "GET", target);
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_EQ(response.header("Content-Type"), type) << target;
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff") << target;
    // no-cache lets a browser keep the file but makes it ask again before each use. The entity tag
    // checked next is what makes that question cheap.
    EXPECT_EQ(response.header("Cache-Control"), "no-cache") << target;
    EXPECT_TRUE(response.header("ETag")) << target;
    // A missing header turns into an empty policy, which then fails the directive checks below by
    // name.
    const std::string policy = response.header("Content-Security-Policy").value_or("");
    // The semicolon after script-src 'self' is deliberate: it shows that no further source follows
    // in that directive.
    for (const char* directive : {"default-src 'self'", "script-src 'self';", "object-src 'none'",
                                  "base-uri 'none'", "frame-ancestors 'none'"})
      EXPECT_NE(policy.find(directive), std::string::npos) << target << ": " << directive;
    // Rules out 'unsafe-inline' and 'unsafe-eval' in any directive, so the page depends on
    // external scripts such as /app/main.js.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << target;
    if (std::string_view(type).starts_with("text/html")) {
      EXPECT_EQ(response.body, page) << target;
    }
  }
}

TEST_F(WebApp, RevalidatesByEntityTag) {
  const HTTPResponse first = request(port(), "GET", "/app/main.js");
  const std::string tag = first.header("ETag").value_or("");
  // Stops here without a tag, because the conditional request below would prove nothing.
  ASSERT_FALSE(tag.empty());
  // Sending the current tag back yields a 304 with no body, and the tag is repeated so that the
  // browser's copy stays valid.
  const HTTPResponse again = request(port(), "GET", "/app/main.js", {{"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("ETag"), tag);
  // A tag that doesn't match must bring the full file again, not a 304.
  const HTTPResponse other =
      request(port(), "GET", "/app/main.js", {{"If-None-Match", "\"something-else\""}});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, first.body);
}

TEST_F(WebApp, AnswersOtherMethodsAndUnknownPathsAsBefore) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  // Known paths refuse other methods with 405, and unknown ones get 404. /index.html is not
  // another name for "/", and "/app/" gives no listing. Below /api/ the 404 is JSON, elsewhere
  // plain text.
  const Case cases[] = {
      {"POST", "/", 405, "405 method not allowed\n"},
      {"DELETE", "/app/main.js", 405, "405 method not allowed\n"},
      {"GET", "/index.html", 404, "404 page not found\n"},
      {"GET", "/app/missing.js", 404, "404 page not found\n"},
      {"GET", "/app/", 404, "404 page not found\n"},
      {"GET", "/favicon.ico", 404, "404 page not found\n"},
      {"GET", "/api/nothing", 404, "{\"error\":\"not found\"}\n"},
      {"GET", "/healthz", 200, "{\"status\":\"ok\"}\n"},
  };
  for (const Case& c : cases) {
    const HTTPResponse response = request(port(), c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
  }
  // The 405 also has to say which methods would work.
  EXPECT_EQ(request(port(), "POST", "/").header("Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace norvel::testing
