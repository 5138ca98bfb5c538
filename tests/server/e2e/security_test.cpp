// Hostile requests against the real server: every protected route without a usable token,
// escapes out of the upload directory, SQL metacharacters in every text a client stores, and
// requests too large to take.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "tests/server/e2e/backend_server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shared_server.hpp"

namespace norvel::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The tests in this fixture talk to the server through port() and reach its files through
// server().dir(). The account IDs they register must differ from one another wherever they meet
// the same server, because registered() expects a fresh 201.
class Hostile : public SharedServerTest<Hostile> {
 protected:
  // Registers the account and returns the session token from the reply. The ID is spliced into the
  // JSON unescaped, so it must hold no quote or backslash. EXPECT_EQ does not stop the test, so on
  // a refused registration the missing token makes at() throw, after the body has been printed.
  static std::string registered(const std::string& accountID) {
    const HTTPResponse response =
        request(port(), "POST", "/api/auth/register", {{"Content-Type", "application/json"}},
                R"({"account_id":")" + accountID + R"(","password":"secret"})");
    EXPECT_EQ(response.status, 201) << response.body;
    return std::string(boost::json::parse(response.body).at("token").as_string());
  }
  // Returns the reply's error text, or the raw body in angle brackets when it is not a JSON object
  // with an "error" member. A wrong kind of answer thus shows up as a readable mismatch instead of
  // a parse exception that ends the whole route table early.
  static std::string errorText(const HTTPResponse& response) {
    boost::system::error_code ec;
    const boost::json::value body = boost::json::parse(response.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("error"))
      return "<" + response.body + ">";
    return std::string(body.at("error").as_string());
  }
};

// Crosses each route with each credential, so a route added to the table is tried with all eight.
// The logout must succeed first: only then is loggedOut a token the server once issued but must no
// longer accept.
TEST_F(Hostile, EveryProtectedRouteRefusesMissingMalformedAndLoggedOutTokens) {
  const std::string loggedOut = registered("leaver");
  ASSERT_EQ(
      request(port(), "DELETE", "/api/auth/logout", {{"Authorization", "Bearer " + loggedOut}})
          .status,
      204);
  // The IDs c1, m1 and w1 are never created here. Expecting 401 for them, and not 404 or 400,
  // requires the token check to come before any lookup or validation of the body.
  const std::pair<std::string, std::string> routes[] = {
      {"DELETE", "/api/auth/logout"},
      {"GET", "/api/users?username=someone"},
      {"GET", "/api/users/me"},
      {"PATCH", "/api/users/me"},
      {"GET", "/api/conversations"},
      {"POST", "/api/conversations"},
      {"GET", "/api/conversations/c1"},
      {"PATCH", "/api/conversations/c1"},
      {"GET", "/api/conversations/c1/messages"},
      {"POST", "/api/conversations/c1/messages"},
      {"PATCH", "/api/messages/m1"},
      {"DELETE", "/api/messages/m1"},
      {"POST", "/api/messages/m1/reactions"},
      {"DELETE", "/api/messages/m1/reactions/x"},
      {"POST", "/api/watchers/heartbeat"},
      {"DELETE", "/api/watchers/sessions/w1"},
      {"POST", "/api/upload"},
      {"GET", "/api/push/config"},
      {"POST", "/api/push/subscriptions"},
      {"DELETE", "/api/push/subscriptions"},
  };
  struct Credential {
    std::string label;
    // With nullopt no Authorization header is sent at all, while an empty string sends the header
    // with an empty value. Both must get the same answer.
    std::optional<std::string> authorization;
    std::string error;
  };
  // Two error texts are told apart. Where no bearer token can be read from the header, the request
  // is called malformed; where there is some token text, even with quotes and spaces in it, it is
  // looked up and matches no session.
  const Credential credentials[] = {
      {"missing", std::nullopt, "missing or invalid bearer token"},
      {"empty", "", "missing or invalid bearer token"},
      {"other scheme", "Basic " + loggedOut, "missing or invalid bearer token"},
      {"scheme only", "Bearer", "missing or invalid bearer token"},
      {"blank token", "Bearer    ", "missing or invalid bearer token"},
      {"unknown token", "Bearer not-a-session", "invalid session token"},
      {"quoted token", "Bearer '" + loggedOut + "' OR '1'='1", "invalid session token"},
      {"logged out", "Bearer " + loggedOut, "invalid session token"},
  };
  for (const auto& [method, target] : routes) {
    for (const Credential& credential : credentials) {
      Headers headers = {{"Content-Type", "application/json"}};
      if (credential.authorization)
        headers.emplace_back("Authorization", *credential.authorization);
      // The body is valid JSON for every method, so a refusal cannot be blamed on unparsable
      // input.
      const HTTPResponse response = request(port(), method, target, headers, "{}");
      EXPECT_EQ(response.status, 401) << method << " " << target << " " << credential.label;
      EXPECT_EQ(errorText(response), credential.error)
          << method << " " << target << " " << credential.label;
    }
  }
  // The event stream takes its token from the query.
  const std::pair<std::string, std::string> streams[] = {
      {"/api/events", "missing or invalid bearer token"},
      {"/api/events?token=", "missing or invalid bearer token"},
      {"/api/events?token=%20", "missing or invalid bearer token"},
      {"/api/events?token=not-a-session", "invalid session token"},
      {"/api/events?token=%27%20OR%20%271%27%3D%271", "invalid session token"},
      {"/api/events?token=" + loggedOut, "invalid session token"},
  };
  for (const auto& [target, error] : streams) {
    const HTTPResponse response = request(port(), "GET", target);
    EXPECT_EQ(response.status, 401) << target;
    EXPECT_EQ(errorText(response), error) << target;
  }
}

// Places the same secret above the upload directory and in a folder inside it, adds links that
// lead to it, then asks for it under many spellings. Only plain.txt, a regular file directly in
// the directory, may be served.
TEST_F(Hostile, NothingOutsideTheUploadDirectoryIsServed) {
  namespace fs = std::filesystem;
  const fs::path uploads = server().dir() / "uploads";
  const std::string secret = "top secret bytes";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any request can look for it.
  std::ofstream(server().dir() / "secret.txt", std::ios::binary) << secret;
  // create_directory makes one level only and throws if the parent is absent, so uploads must
  // already exist once the server is running.
  fs::create_directory(uploads / "inner");
  std::ofstream(uploads / "inner" / "secret.txt", std::ios::binary) << secret;
  // Three kinds of link: an absolute one to the file, one to the whole parent directory, and a
  // relative one. The last is resolved from the directory holding the link, so "../secret.txt"
  // reaches the same file.
  fs::create_symlink(server().dir() / "secret.txt", uploads / "link.txt");
  fs::create_symlink(server().dir(), uploads / "up");
  fs::create_symlink("../secret.txt", uploads / "relative.txt");
  std::ofstream(uploads / "plain.txt", std::ios::binary) << "public";

  // The spellings cover plain and percent-encoded dots and slashes, double encoding (%252e becomes
  // %2e after one decoding and a dot only after a second), backslashes, overlong UTF-8 forms of
  // dot and slash, links, directories, NUL bytes after a real name, and absolute paths.
  const std::string attempts[] = {
      "../secret.txt",
      "..%2fsecret.txt",
      "%2e%2e%2fsecret.txt",
      "%2E%2E/secret.txt",
      "%252e%252e%252fsecret.txt",
      "..%252fsecret.txt",
      "..%5csecret.txt",
      "..\\secret.txt",
      "%5c..%5csecret.txt",
      "%c0%ae%c0%ae%c0%afsecret.txt",
      "link.txt",
      "relative.txt",
      "up/secret.txt",
      "up%2fsecret.txt",
      "up",
      "inner/secret.txt",
      "inner%2fsecret.txt",
      "inner%5csecret.txt",
      "inner",
      "inner/",
      ".",
      "%2e",
      "..",
      "%00",
      "plain.txt%00",
      "plain.txt%00.png",
      "link.txt%00",
      "%2fetc%2fpasswd",
      "/etc/passwd",
      "//etc/passwd",
      "plain.txt/",
  };
  for (const std::string& attempt : attempts) {
    // Follow redirects as a browser would: wherever they lead, nothing secret comes back.
    std::string target = "/static/uploads/" + attempt;
    HTTPResponse response;
    // Sends at most four requests, so up to three redirects are followed to an answer. A longer
    // chain or a redirect loop leaves a 301 in response, which fails the status check below.
    for (int hop = 0; hop < 4; ++hop) {
      response = request(port(), "GET", target);
      if (response.status != 301)
        break;
      target = response.header("Location").value_or("");
    }
    EXPECT_TRUE(response.status == 400 || response.status == 404)
        << attempt << " answered " << response.status << " at " << target;
    // Checked apart from the status, since an error reply could still carry the file's bytes.
    EXPECT_EQ(response.body.find(secret), std::string::npos) << attempt;
  }
  // The control: an ordinary upload is still served, so the refusals above do not come from a
  // route that serves nothing.
  EXPECT_EQ(request(port(), "GET", "/static/uploads/plain.txt").body, "public");
  EXPECT_TRUE(server().process().running());
}

// Sends heads and bodies past the limits, each on its own connection, and expects an answer
// although none of the declared bodies is ever completed. The bystander connects before them and
// is used only afterwards, to show that its connection outlived the refusals.
TEST_F(Hostile, OversizedHeadsAndBodiesAreRefusedWhileOthersGoOn) {
  // The declared-body cases need a live token, or they could be answered with 401 before their
  // size matters.
  const std::string token = registered("sizer");
  Connection bystander(port());
  struct Case {
    std::string label;
    std::string head;
    std::string body;  // sent after the head, possibly only part of the declared body
    int status;
    std::string error;  // of a 413
  };
  const std::string kilo(1024, 'x');
  // No single line here is longer than 31 bytes, but together the 3000 fields take 91890 bytes, so
  // only a limit on the whole head can catch them.
  std::string manyFields;
  for (int i = 0; i < 3000; ++i)
    manyFields += "X-F" + std::to_string(i) + ": " + kilo.substr(0, 20) + "\r\n";
  // Each head ends after a complete line and without the blank line, because the loop appends the
  // Host field and the blank line. The declared JSON length is 4 MiB plus one byte, the chunk size
  // 500000 is hexadecimal for 5 MiB, and the upload length is 21 MiB plus one byte. Only a small
  // part of each is sent, so the server must refuse without waiting for the rest.
  const Case cases[] = {
      {"long target", "GET /api/users?username=" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n",
       "", 431},
      {"one long field", "GET /healthz HTTP/1.1\r\nX-Long: " + std::string(70 * 1024, 'a') + "\r\n",
       "", 431},
      {"many fields", "GET /healthz HTTP/1.1\r\n" + manyFields, "", 431},
      {"declared JSON body",
       "POST /api/conversations HTTP/1.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: 4194305\r\n",
       std::string(1024, ' '), 413, "request body too large"},
      {"chunked JSON body",
       "POST /api/auth/login HTTP/1.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n",
       "500000\r\n" + std::string(64 * 1024, ' '), 413, "request body too large"},
      {"declared upload body",
       "POST /api/upload HTTP/1.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 22020097\r\n",
       "--b\r\n", 413, "file exceeds 20 MB"},
  };
  for (const Case& c : cases) {
    Connection connection(port());
    connection.send(c.head + "Host: t\r\n\r\n");
    connection.send(c.body);
    const auto response = connection.read(std::chrono::seconds(30));
    ASSERT_TRUE(response) << c.label;
    EXPECT_EQ(response->status, c.status) << c.label;
    // The 431 cases leave error unset and are judged by status alone.
    if (c.status == 413) {
      EXPECT_EQ(errorText(*response), c.error) << c.label;
    }
  }
  bystander.send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto after = bystander.read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Quotes, comment markers, placeholders and escapes in every text a client stores come back
// byte for byte, and change nothing else.
class SQLText : public BackendTest {
 protected:
  // A value that is not a string comes back as its JSON text, so a wrong type fails the comparison
  // visibly instead of throwing.
  static std::string text(const boost::json::value& value) {
    return value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
  }
};

// Follows one conversation through registration, title, message, edit and reaction, comparing each
// reply with what was sent. Refused requests come next, and the final listing shows that they
// changed nothing. The steps depend on one another: later ones use the IDs and the token gathered
// earlier.
TEST_P(SQLText, MetacharactersAreStoredAndReturnedVerbatim) {
  const std::string hostile =
      R"(it's "x"; DROP TABLE users; -- /* */ \' \\ % _ ? $1 :name @p ' OR '1'='1)";
  // Serializing adds the surrounding quotes and the escapes, so the request bodies below splice
  // the result in without quotes of their own.
  const auto json = [](const std::string& text) { return boost::json::serialize(text); };

  // A password is checked as sent, never as SQL.
  ASSERT_EQ(call("POST", "/api/auth/register",
                 R"({"account_id":"alice","password":)" + json(hostile) + "}")
                .status,
            201);
  EXPECT_EQ(
      call("POST", "/api/auth/login", R"({"account_id":"alice","password":)" + json(hostile) + "}")
          .status,
      200);
  // Pasted into a query, these guesses would make the condition true or comment out its end. As
  // passwords they are simply wrong.
  for (const std::string& guess : {std::string("' OR '1'='1"), std::string("x' --")}) {
    const HTTPResponse refused =
        call("POST", "/api/auth/login", R"({"account_id":"alice","password":)" + json(guess) + "}");
    EXPECT_EQ(refused.status, 401) << guess;
  }
  // Holds alice's session token, not her ID; the calls below pass it as their last argument.
  const std::string alice =
      std::string(parsed(call("POST", "/api/auth/login",
                              R"({"account_id":"alice","password":)" + json(hostile) + "}"))
                      .at("token")
                      .as_string());
  registerUser("bob");

  const HTTPResponse started = call("POST", "/api/conversations", R"({"username":"bob"})", alice);
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string conversation =
      std::string(parsed(started).at("conversation").at("id").as_string());

  const HTTPResponse titled = call("PATCH", "/api/conversations/" + conversation,
                                   R"({"title":)" + json(hostile) + "}", alice);
  ASSERT_EQ(titled.status, 200) << titled.body;
  EXPECT_EQ(text(parsed(titled).at("conversation").at("title")), hostile);

  const std::string messages = "/api/conversations/" + conversation + "/messages";
  const HTTPResponse sent = call("POST", messages, R"({"content":)" + json(hostile) + "}", alice);
  ASSERT_EQ(sent.status, 201) << sent.body;
  const std::string message = std::string(parsed(sent).at("id").as_string());
  EXPECT_EQ(text(parsed(sent).at("content")), hostile);

  // The text sits inside a nested document here, so it must also survive however the spec is
  // stored and read back.
  const HTTPResponse rich =
      call("POST", messages,
           R"({"kind":"json_render","json_render_spec":{"q":)" + json(hostile) + "}}", alice);
  ASSERT_EQ(rich.status, 201) << rich.body;
  EXPECT_EQ(text(parsed(rich).at("json_render_spec").at("q")), hostile);

  // The suffix tells the edited text from the first version, so the listing at the end can prove
  // that the edit was stored.
  const std::string edited = hostile + " (edited)";
  const HTTPResponse edit =
      call("PATCH", "/api/messages/" + message, R"({"content":)" + json(edited) + "}", alice);
  ASSERT_EQ(edit.status, 200) << edit.body;
  EXPECT_EQ(text(parsed(edit).at("content")), edited);

  const std::string emoji = "';--";
  const HTTPResponse reacted = call("POST", "/api/messages/" + message + "/reactions",
                                    R"({"emoji":)" + json(emoji) + "}", alice);
  ASSERT_EQ(reacted.status, 200) << reacted.body;

  // PostgreSQL cannot keep a NUL character in text: it is refused on either database, never
  // stored cut short.
  struct Refused {
    std::string method, target, body, error;
  };
  const Refused refusals[] = {
      {"POST", messages, R"({"content":"a\u0000b"})",
       "message content must not contain NUL characters"},
      {"PATCH", "/api/messages/" + message, R"({"content":"a\u0000b"})",
       "message content must not contain NUL characters"},
      {"PATCH", "/api/conversations/" + conversation, R"({"title":"a\u0000b"})",
       "title must not contain NUL characters"},
      {"POST", "/api/messages/" + message + "/reactions", R"({"emoji":"a\u0000"})",
       "emoji must not contain NUL characters"},
  };
  for (const Refused& r : refusals) {
    const HTTPResponse response = call(r.method, r.target, r.body, alice);
    EXPECT_EQ(response.status, 400) << r.target << " " << response.body;
    EXPECT_EQ(errorOf(response), r.error) << r.target;
  }
  // A NUL character in an ID, a cursor, an emoji, an endpoint or a token names nothing: nothing
  // is found or changed, where PostgreSQL's client library would act on the text before it.
  const Refused unknown[] = {
      {"GET", "/api/conversations/" + conversation + "%00x", "", "conversation not found"},
      {"PATCH", "/api/conversations/" + conversation + "%00x", R"({"title":"nul"})",
       "conversation not found"},
      {"POST", "/api/conversations/" + conversation + "%00x/messages", R"({"content":"nul"})",
       "conversation not found"},
      {"GET", messages + "?before=" + message + "%00x", "",
       "conversation or message cursor not found"},
      {"PATCH", "/api/messages/" + message + "%00x", R"({"content":"nul"})", "message not found"},
      {"POST", "/api/messages/" + message + "%00x/reactions", R"({"emoji":"nul"})",
       "message not found"},
      {"DELETE", "/api/messages/" + message + "/reactions/%27%3B--%00", "",
       "reaction or message not found"},
      {"DELETE", "/api/messages/" + message + "%00x", "", "message not found"},
  };
  for (const Refused& r : unknown) {
    const HTTPResponse response = call(r.method, r.target, r.body, alice);
    EXPECT_EQ(response.status, 404) << r.method << " " << r.target << " " << response.body;
    EXPECT_EQ(errorOf(response), r.error) << r.method << " " << r.target;
  }
  const HTTPResponse stream = request(port(), "GET", "/api/events?token=" + alice + "%00");
  EXPECT_EQ(stream.status, 401) << stream.body;

  // The NUL is appended as a counted string, because a literal converted from a C string would end
  // at it. Unlike the JSON cases, the raw byte itself travels in the form.
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\na" +
                           std::string(1, '\0') + "b\r\n--b--\r\n";
  const HTTPResponse formSent = request(
      port(), "POST", messages,
      {{"Authorization", "Bearer " + alice}, {"Content-Type", "multipart/form-data; boundary=b"}},
      form);
  EXPECT_EQ(formSent.status, 400) << formSent.body;
  EXPECT_EQ(errorOf(formSent), "message content must not contain NUL characters");

  const HTTPResponse listed = call("GET", messages, "", alice);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The parsed value needs a name of its own, since page refers into it and would dangle if it
  // were a temporary.
  const boost::json::value listing = parsed(listed);
  const boost::json::array& page = listing.as_array();
  // The text message and the json_render one. A third would mean that a refused post was stored,
  // and a missing one that the DELETE with a NUL took effect.
  ASSERT_EQ(page.size(), 2u);
  std::vector<std::string> contents;
  std::string reactionEmoji;
  for (const boost::json::value& item : page) {
    const boost::json::object& stored = item.at("message").as_object();
    // The json_render message may come without content, so the member is looked for before it is
    // read.
    if (stored.contains("content"))
      contents.push_back(text(stored.at("content")));
    if (item.at("reactions").is_array()) {
      for (const boost::json::value& reaction : item.at("reactions").as_array())
        reactionEmoji = text(reaction.at("emoji"));
    }
  }
  EXPECT_NE(std::find(contents.begin(), contents.end(), edited), contents.end()) << listed.body;
  EXPECT_EQ(reactionEmoji, emoji) << listed.body;
  // %27%3B-- decodes to the same ';-- that was added. A 200 also shows that the earlier DELETE,
  // with a NUL at its end, left the reaction in place.
  EXPECT_EQ(call("DELETE", "/api/messages/" + message + "/reactions/%27%3B--", "", alice).status,
            200);

  // Searching with wildcards and quotes finds nothing and breaks nothing.
  for (const char* query : {"%25", "_", "b%27"}) {
    const HTTPResponse search = call("GET", std::string("/api/users?username=") + query, "", alice);
    EXPECT_TRUE(search.status == 200 || search.status == 400) << query << " " << search.body;
  }
  EXPECT_EQ(call("GET", "/api/users/me", "", alice).status, 200);
}

// Runs the whole sequence once for each database, as quoting and NUL handling differ between them.
INSTANTIATE_TEST_SUITE_P(Backends, SQLText, ::testing::Values(Backend::kSQLite, Backend::kPostgres),
                         BackendName());

}  // namespace
}  // namespace norvel::testing
