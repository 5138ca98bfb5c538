// Uploaded files as the real server serves them to a browser: never as active content on the
// API's origin, and never larger than the file for a crafted set of ranges.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shared_server.hpp"

namespace norvel::testing {
namespace {

// Files are written straight into the server's upload directory, so serving is tested apart from
// what the upload endpoint accepts.
class StaticUploads : public SharedServerTest<StaticUploads> {
 protected:
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // request can ask for it. Binary mode keeps the bytes as given.
  static void put(const std::string& name, const std::string& content) {
    std::ofstream(server().dir() / "uploads" / name, std::ios::binary) << content;
  }
  static HTTPResponse get(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          const std::string& method = "GET") {
    return request(server().port(), method, "/static/uploads/" + name, headers);
  }
};

TEST_F(StaticUploads, ActiveContentIsServedAsASandboxedAttachment) {
  struct Case {
    std::string name;
    std::string content;
    std::string type;
    bool active;
  };
  // A known extension decides the type in either letter case, so HTML inside x.txt stays
  // text/plain and inactive. Names without an extension are judged by content: "page" and "spaced"
  // count as HTML, the latter despite its leading blanks, "feed" as XML and "notes" as plain text.
  const Case cases[] = {
      {"x.html", "<html><script>alert(1)</script></html>", "text/html; charset=utf-8", true},
      {"x.HTM", "<p>hi</p>", "text/html; charset=utf-8", true},
      {"x.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>",
       "image/svg+xml", true},
      {"x.xml", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8", true},
      {"x.js", "alert(1)", "text/javascript; charset=utf-8", true},
      {"x.mjs", "alert(1)", "text/javascript; charset=utf-8", true},
      {"page", "<html><body><script>alert(1)</script>", "text/html; charset=utf-8", true},
      {"spaced", " \n<!DOCTYPE html><p>", "text/html; charset=utf-8", true},
      {"feed", "<?xml version=\"1.0\"?><rss/>", "text/xml; charset=utf-8", true},
      {"x.png", std::string("\x89PNG\r\n\x1A\n", 8) + "data", "image/png", false},
      {"x.pdf", "%PDF-1.4 ...", "application/pdf", false},
      {"x.txt", "<html><script>alert(1)</script>", "text/plain; charset=utf-8", false},
      {"x.json", "{\"a\":\"<script>\"}", "application/json", false},
      {"notes", "just words", "text/plain; charset=utf-8", false},
  };
  for (const Case& c : cases) {
    put(c.name, c.content);
    // HEAD has to announce the same type and protection as GET, though it carries no body to
    // compare.
    for (const std::string method : {"GET", "HEAD"}) {
      const HTTPResponse response =
          request(server().port(), method, "/static/uploads/" + c.name, {}, {});
      EXPECT_EQ(response.status, 200) << c.name;
      EXPECT_EQ(response.header("Content-Type"), c.type) << c.name;
      EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff") << c.name;
      EXPECT_EQ(response.header("Content-Security-Policy"),
                c.active ? std::optional<std::string>("sandbox") : std::nullopt)
          << c.name;
      EXPECT_EQ(response.header("Content-Disposition"),
                c.active ? std::optional<std::string>("attachment") : std::nullopt)
          << c.name;
      if (method == "GET") {
        EXPECT_EQ(response.body, c.content) << c.name;
      }
    }
    // A partial answer needs the same headers; otherwise asking for a range would be a way around
    // the attachment rule.
    const HTTPResponse part = get(c.name, {{"Range", "bytes=0-1"}});
    EXPECT_EQ(part.status, 206) << c.name;
    EXPECT_EQ(part.header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(part.header("Content-Disposition").has_value(), c.active) << c.name;
  }

  // Every other answer under the prefix says nosniff too.
  const std::string modified = *get("x.html").header("Last-Modified");
  // In order: not modified, a range starting past the end of the 38-byte file, an entity tag that
  // doesn't match, a file that doesn't exist, and a method that isn't allowed.
  const HTTPResponse others[] = {
      get("x.html", {{"If-Modified-Since", modified}}),
      get("x.html", {{"Range", "bytes=500-"}}),
      get("x.html", {{"If-Match", "\"tag\""}}),
      get("missing.html"),
      get("x.html", {}, "POST"),
  };
  // Matched to the answers above by index, so both lists must keep the same order.
  const int statuses[] = {304, 416, 412, 404, 405};
  for (size_t i = 0; i < std::size(others); ++i) {
    EXPECT_EQ(others[i].status, statuses[i]);
    EXPECT_EQ(others[i].header("X-Content-Type-Options"), "nosniff") << statuses[i];
  }
}

TEST_F(StaticUploads, RangeSetsThatOverlapOrOutgrowTheFileGetTheWholeFile) {
  put("digits.txt", "0123456789");
  // Builds 28 one-byte ranges, which together ask for more than the ten bytes in the file.
  std::string many = "bytes=0-0";
  for (int i = 0; i < 27; ++i)
    many += ",0-0";
  struct Case {
    std::string range;
    int status;
    size_t parts;  // of a multipart answer
  };
  // Ranges that merely touch are fine: 0-4 and 5-9 add up to exactly ten bytes and give two parts.
  // 0-5 and 3-8 share bytes 3 to 5, and "-3,5-" means 7-9 and 5-9, so both get the whole file. The
  // order of ranges doesn't matter. A 206 with zero parts is a plain single-range answer.
  const Case cases[] = {
      {"bytes=0-1,5-6", 206, 2}, {"bytes=0-4,5-9", 206, 2},
      {"bytes=9-9,0-0", 206, 2}, {"bytes=0-9", 206, 0},
      {"bytes=0-5,3-8", 200, 0}, {"bytes=0-0,0-0", 200, 0},
      {"bytes=2-4,0-2", 200, 0}, {"bytes=-3,5-", 200, 0},
      {"bytes=0-,0-", 200, 0},   {many, 200, 0},
  };
  for (const Case& c : cases) {
    const HTTPResponse response = get("digits.txt", {{"Range", c.range}});
    EXPECT_EQ(response.status, c.status) << c.range;
    if (c.status == 200) {
      EXPECT_EQ(response.body, "0123456789") << c.range;
      EXPECT_FALSE(response.header("Content-Range")) << c.range;
    } else if (c.parts > 0) {
      size_t parts = 0;
      // Each part of a multipart answer carries its own Content-Range line inside the body. The
      // file holds only digits, so counting that text counts the parts.
      for (size_t at = response.body.find("Content-Range:"); at != std::string::npos;
           at = response.body.find("Content-Range:", at + 1)) {
        ++parts;
      }
      EXPECT_EQ(parts, c.parts) << c.range;
    }
  }
}

}  // namespace
}  // namespace norvel::testing
