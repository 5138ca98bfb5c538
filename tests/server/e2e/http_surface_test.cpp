// What every client meets at the door of the real server: CORS, methods, not-found answers,
// redirects, strict JSON bodies and request limits.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shared_server.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

class HTTPSurface : public SharedServerTest<HTTPSurface> {
 public:
  static Environment environment() {
    return Environment{{"CORS_ALLOWED_ORIGINS", "a.example,b.example"}};
  }
};

TEST_F(HTTPSurface, PreflightIsAnsweredWithoutAToken) {
  const HTTPResponse response =
      request(port(), "OPTIONS", "/api/conversations", {{"Origin", "a.example"}});
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "a.example");
  EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "GET,POST,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "Authorization,Content-Type");
  EXPECT_EQ(response.headerValues("Vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                      "Access-Control-Request-Headers"}));
}

TEST_F(HTTPSurface, UnlistedOriginsAreServedWithoutAllowOrigin) {
  const HTTPResponse response = request(port(), "POST", "/healthz", {{"Origin", "c.example"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
  EXPECT_EQ(response.headerValues("Vary").size(), 3u);
  EXPECT_TRUE(response.header("Access-Control-Allow-Methods"));
}

TEST_F(HTTPSurface, AnswersMethodsAndPathsItDoesNotServe) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
    std::optional<std::string> allow;
  };
  const Case cases[] = {
      {"GET", "/api/auth/register", 405, "{\"error\":\"method not allowed\"}\n", "POST"},
      {"PUT", "/api/auth/login", 405, "{\"error\":\"method not allowed\"}\n", "POST"},
      {"GET", "/api/auth/logout", 401, "{\"error\":\"missing or invalid bearer token\"}\n",
       std::nullopt},
      {"GET", "/api/nothing/here", 404, "{\"error\":\"not found\"}\n", std::nullopt},
      {"DELETE", "/api/", 404, "{\"error\":\"not found\"}\n", std::nullopt},
      {"GET", "/nowhere", 404, "404 page not found\n", std::nullopt},
      {"GET", "/static/uploads/", 404, "404 page not found\n", std::nullopt},
      {"GET", "/static/uploads/missing.png", 404, "404 page not found\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const HTTPResponse response = request(port(), c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(response.header("Allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST_F(HTTPSurface, RedirectsSubtreeRootsAndUncleanPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/static/uploads", "/static/uploads/"},
      {"/api//users?username=al", "/api/users?username=al"},
      {"/api/auth/../users", "/api/users"},
      {"/./healthz", "/healthz"},
  };
  for (const auto& [target, location] : cases) {
    const HTTPResponse response = request(port(), "GET", target);
    EXPECT_EQ(response.status, 301) << target;
    EXPECT_EQ(response.header("Location"), location) << target;
  }
}

TEST_F(HTTPSurface, ServesUploadedFilesWithRangesWithoutAToken) {
  std::ofstream(server().dir() / "uploads" / "note.txt", std::ios::binary) << "hello, uploads";
  const HTTPResponse whole = request(port(), "GET", "/static/uploads/note.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "hello, uploads");
  EXPECT_EQ(whole.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(whole.header("Last-Modified"));

  const HTTPResponse part =
      request(port(), "GET", "/static/uploads/note.txt", {{"Range", "bytes=7-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "uploads");
  EXPECT_EQ(part.header("Content-Range"), "bytes 7-13/14");

  const HTTPResponse unchanged = request(port(), "GET", "/static/uploads/note.txt",
                                         {{"If-Modified-Since", *whole.header("Last-Modified")}});
  EXPECT_EQ(unchanged.status, 304);
  // Escaped dot segments are cleaned away first; names with a slash are never served.
  const HTTPResponse escaped = request(port(), "GET", "/static/uploads/%2e%2e%2fnorvel.sqlite");
  EXPECT_EQ(escaped.status, 301);
  EXPECT_EQ(escaped.header("Location"), "/static/norvel.sqlite");
  std::filesystem::create_directory(server().dir() / "uploads" / "inner");
  std::ofstream(server().dir() / "uploads" / "inner" / "x.txt") << "x";
  EXPECT_EQ(request(port(), "GET", "/static/uploads/inner%2Fx.txt").status, 404);
}

TEST_F(HTTPSurface, DecodesJSONBodiesStrictly) {
  for (const char* body :
       {"{\"account_id\":\"alice\",\"password\":\"secret\",\"email\":\"a@b\"}",
        "{\"account_id\":\"alice\",\"password\":\"secret\"}{\"account_id\":\"bob\"}", "",
        "{\"account_id\":", "[]", "{\"account_id\":5}"}) {
    const HTTPResponse response = request(port(), "POST", "/api/auth/register", {}, body);
    EXPECT_EQ(response.status, 400) << body;
    EXPECT_EQ(response.body, "{\"error\":\"invalid JSON body\"}\n") << body;
  }
}

TEST_F(HTTPSurface, RefusesOversizedAndMalformedRequestsWhileOthersGoOn) {
  Connection bystander(port());
  bystander.send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_EQ(bystander.read()->status, 200);

  {
    Connection big(port());
    big.send(
        "POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Type: "
        "application/json\r\nContent-Length: " +
        std::to_string(5 * 1024 * 1024) + "\r\n\r\n");
    big.send(std::string(64 * 1024, ' '));
    const auto response = big.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(response->body, "{\"error\":\"request body too large\"}\n");
    EXPECT_EQ(response->header("Access-Control-Allow-Origin"), std::nullopt);
    EXPECT_TRUE(response->header("Access-Control-Allow-Methods"));
  }
  {
    Connection headers(port());
    headers.send("GET /healthz HTTP/1.1\r\nHost: t\r\nX-Filler: " + std::string(65 * 1024, 'x') +
                 "\r\n\r\n");
    const auto response = headers.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 431);
  }
  for (const char* garbage : {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", "GET\r\n\r\n",
                              "GET / HTTP/1.1\r\nBad Header\r\n\r\n", "GET / HTTP/9.9\r\n\r\n"}) {
    Connection malformed(port());
    malformed.send(garbage);
    const auto response = malformed.read();
    ASSERT_TRUE(response) << garbage;
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(malformed.closedByPeer());
  }

  bystander.send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto after = bystander.read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_TRUE(server().process().running());
}

}  // namespace
}  // namespace norvel::testing
