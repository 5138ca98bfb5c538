#include <gtest/gtest.h>

#include "server/http/path.hpp"
#include "server/http/serve_mux.hpp"

namespace norvel::http {
namespace {

Handler named(std::string name) {
  return [name](Request&) {
    Response response;
    response.body = name;
    return response;
  };
}

Request requestFor(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = target;
  EXPECT_TRUE(parseTarget(target, request));
  return request;
}

TEST(ServeMux, MatchesExactAndLongestSubtreePatterns) {
  ServeMux mux;
  mux.handle("/healthz", named("health"));
  mux.handle("/api/", named("api"));
  mux.handle("/api/users", named("users"));
  mux.handle("/api/conversations/", named("conversation"));
  mux.handle("/api/conversations", named("conversations"));

  const std::pair<const char*, const char*> cases[] = {
      {"/healthz", "health"},
      {"/api/users", "users"},
      {"/api/users/me", "api"},
      {"/api/conversations", "conversations"},
      {"/api/conversations/", "conversation"},
      {"/api/conversations/abc/messages", "conversation"},
      {"/api/", "api"},
      {"/api/anything/else", "api"},
  };
  for (const auto& [target, want] : cases) {
    Request request = requestFor("GET", target);
    const Response response = mux.serve(request);
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_EQ(response.body, want) << target;
  }
}

TEST(ServeMux, RedirectsSubtreeRootsAndUncleanPaths) {
  ServeMux mux;
  mux.handle("/api/", named("api"));
  mux.handle("/static/uploads/", named("uploads"));

  const std::pair<const char*, const char*> cases[] = {
      {"/static/uploads", "/static/uploads/"},
      {"/static/uploads?x=1", "/static/uploads/?x=1"},
      {"/api//users", "/api/users"},
      {"/api/./users/", "/api/users/"},
      {"/api/a/../b?q=%20", "/api/b?q=%20"},
      {"/static/uploads/../../etc/passwd", "/etc/passwd"},
      {"/a%20b/..", "/"},
  };
  for (const auto& [target, location] : cases) {
    Request request = requestFor("GET", target);
    const Response response = mux.serve(request);
    EXPECT_EQ(response.status, 301) << target;
    EXPECT_EQ(response.headers.get("Location"), location) << target;
    EXPECT_EQ(response.body, "<a href=\"" + escapeHTML(location) + "\">Moved Permanently</a>.\n\n");
  }

  Request post = requestFor("POST", "/static/uploads");
  const Response redirected = mux.serve(post);
  EXPECT_EQ(redirected.status, 301);
  EXPECT_EQ(redirected.body, "");
  EXPECT_FALSE(redirected.headers.has("Content-Type"));
}

TEST(ServeMux, AnswersPlainTextNotFoundOutsideEveryPattern) {
  ServeMux mux;
  mux.handle("/api/", named("api"));
  for (const char* target : {"/", "/index.html", "/apix"}) {
    Request request = requestFor("GET", target);
    const Response response = mux.serve(request);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, "404 page not found\n");
    EXPECT_EQ(response.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.headers.get("X-Content-Type-Options"), "nosniff");
  }
}

TEST(CleanPath, ResolvesDotsLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},
      {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},     {"a/../../b", "../b"},
      {"./", "."},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(cleanPath(input), want) << input;
}

}  // namespace
}  // namespace norvel::http
