#include "server/http/static_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace norvel::http {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Every served file was last modified at this time.
constexpr time_t kModified = 1740821400;
constexpr const char* kModifiedText = "Sat, 01 Mar 2025 09:30:00 GMT";
constexpr const char* kEarlier = "Sat, 01 Mar 2025 09:29:59 GMT";
constexpr const char* kLater = "Sat, 01 Mar 2025 09:30:01 GMT";
const std::string kPNG = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;

class UploadDir : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("static-files-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    uploads_ = root_ / "uploads";
    fs::create_directories(uploads_ / "sub");
    fs::create_directories(root_ / "outside");
    write(uploads_ / "digits.txt", "0123456789");
    write(uploads_ / "photo.PNG", kPNG);
    write(uploads_ / "blob", "%PDF-1.7\n%\xE2\xE3");
    write(uploads_ / "data.unknown", "GIF89a\x01\x00"s);
    write(uploads_ / "empty", "");
    write(uploads_ / "sub" / "inner.txt", "inner");
    write(root_ / "outside" / "secret.txt", "secret");
    fs::create_symlink("../outside/secret.txt", uploads_ / "link.txt");
    fs::create_symlink("digits.txt", uploads_ / "alias.txt");
    ASSERT_EQ(::mkfifo((uploads_ / "pipe").c_str(), 0600), 0);
  }

  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    const struct timeval times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }

  Response get(std::string_view name, std::initializer_list<Headers::Field> headers = {},
               std::string method = "GET") {
    Request request;
    request.method = std::move(method);
    request.path = "/static/uploads/" + std::string(name);
    for (const auto& [field, value] : headers)
      request.headers.add(field, value);
    return serveUploadedFile(request, uploads_, name);
  }

  fs::path root_;
  fs::path uploads_;
};

std::string header(const Response& response, std::string_view name) {
  return std::string(response.headers.get(name).value_or("<none>"));
}

TEST_F(UploadDir, ServesFilesWithTheirTypeLengthAndDate) {
  struct Case {
    const char* name;
    std::string body;
    const char* type;
  };
  const Case cases[] = {
      {"digits.txt", "0123456789", "text/plain; charset=utf-8"},
      {"photo.PNG", kPNG, "image/png"},
      {"blob", "%PDF-1.7\n%\xE2\xE3", "application/pdf"},
      {"data.unknown", "GIF89a\x01\x00"s, "image/gif"},
      {"empty", "", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    const Response response = get(c.name);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    EXPECT_EQ(header(response, "Content-Type"), c.type) << c.name;
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(header(response, "Last-Modified"), kModifiedText) << c.name;
    EXPECT_EQ(header(response, "Accept-Ranges"), "bytes") << c.name;
  }
}

TEST_F(UploadDir, ServesNothingButRegularFilesInsideTheDirectory) {
  const std::string refused[] = {
      "",  // the bare prefix
      ".",
      "..",
      "../outside/secret.txt",
      "sub",
      "sub/inner.txt",
      "link.txt",   // a symbolic link out of the directory
      "alias.txt",  // symbolic links are never followed
      "pipe",
      "missing.txt",
      "digits.txt/",
      "digits.txt\0.png"s,
  };
  for (const std::string& name : refused) {
    const Response response = get(name);
    EXPECT_EQ(response.status, 404) << name;
    EXPECT_EQ(response.body, "404 page not found\n") << name;
    EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8") << name;
    EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff") << name;
  }

  fs::remove_all(uploads_);
  EXPECT_EQ(get("digits.txt").status, 404);
}

TEST_F(UploadDir, AnswersOnlyGetAndHead) {
  const Response head = get("digits.txt", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(header(head, "Content-Length"), "10");
  EXPECT_EQ(header(head, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(head, "Last-Modified"), kModifiedText);

  const Response post = get("digits.txt", {}, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(header(post, "Allow"), "GET, HEAD");
}

TEST_F(UploadDir, ServesSingleRanges) {
  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* contentRange;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"BYTES=4-4", 206, "4", "bytes 4-4/10"},
      {"bytes=20-30, 4-4", 206, "4", "bytes 4-4/10"},  // the unsatisfiable one is dropped
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=20-30,40-", 416, "", "bytes */10"},
      {"bytes=99999999999999999999999-", 416, "", "bytes */10"},
      // Not a valid byte-range set, or overlapping past the file's size: the whole file.
      {"bytes=5-3", 200, "0123456789", "<none>"},
      {"items=0-1", 200, "0123456789", "<none>"},
      {"bytes=abc", 200, "0123456789", "<none>"},
      {"bytes=", 200, "0123456789", "<none>"},
      {"bytes=0-9,0-9", 200, "0123456789", "<none>"},
  };
  for (const Case& c : cases) {
    const Response response = get("digits.txt", {{"Range", c.range}});
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(header(response, "Content-Range"), c.contentRange) << c.range;
    if (c.status == 416)
      continue;
    EXPECT_EQ(response.body, c.body) << c.range;
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8") << c.range;
  }
  // An empty file has no byte to point at and is answered whole.
  EXPECT_EQ(get("empty", {{"Range", "bytes=0-"}}).status, 200);
}

TEST_F(UploadDir, ServesSeveralRangesAsMultipart) {
  const Response response = get("digits.txt", {{"Range", "bytes= 1-2 , -2"}});
  ASSERT_EQ(response.status, 206);
  const std::string type = header(response, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_FALSE(boundary.empty());
  EXPECT_EQ(response.body, "--" + boundary +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Range: bytes 1-2/10\r\n\r\n12\r\n--" +
                               boundary +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Range: bytes 8-9/10\r\n\r\n89\r\n--" +
                               boundary + "--\r\n");
  EXPECT_EQ(header(response, "Content-Length"), std::to_string(response.body.size()));

  const Response head = get("digits.txt", {{"Range", "bytes= 1-2 , -2"}}, "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(header(head, "Content-Length"), std::to_string(response.body.size()));
}

TEST_F(UploadDir, EvaluatesPreconditions) {
  struct Case {
    const char* label;
    std::vector<Headers::Field> headers;
    int status;
  };
  const Case cases[] = {
      {"modified since now", {{"If-Modified-Since", kModifiedText}}, 304},
      {"modified since later", {{"If-Modified-Since", kLater}}, 304},
      {"modified since earlier", {{"If-Modified-Since", kEarlier}}, 200},
      {"modified since garbage", {{"If-Modified-Since", "yesterday"}}, 200},
      {"RFC 850 date", {{"If-Modified-Since", "Saturday, 01-Mar-25 09:30:00 GMT"}}, 304},
      {"asctime date", {{"If-Modified-Since", "Sat Mar  1 09:30:00 2025"}}, 304},
      {"unmodified since earlier", {{"If-Unmodified-Since", kEarlier}}, 412},
      {"unmodified since now", {{"If-Unmodified-Since", kModifiedText}}, 200},
      {"none match any", {{"If-None-Match", "*"}}, 304},
      {"none match a tag", {{"If-None-Match", "\"abc\""}}, 200},
      // If-None-Match takes over from If-Modified-Since.
      {"tag beside date",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModifiedText}},
       200},
      {"match any", {{"If-Match", "*"}}, 200},
      {"match a tag", {{"If-Match", "\"abc\", \"def\""}}, 412},
      {"match in a second field", {{"If-Match", "\"abc\""}, {"If-Match", "*"}}, 200},
      // If-Match takes over from If-Unmodified-Since.
      {"match any beside date", {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, 200},
      {"failed before not modified",
       {{"If-Unmodified-Since", kEarlier}, {"If-None-Match", "*"}},
       412},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = "GET";
    for (const auto& [field, value] : c.headers)
      request.headers.add(field, value);
    const Response response = serveUploadedFile(request, uploads_, "digits.txt");
    EXPECT_EQ(response.status, c.status) << c.label;
    if (c.status == 304) {
      EXPECT_EQ(response.body, "") << c.label;
      EXPECT_FALSE(response.headers.has("Content-Type")) << c.label;
      EXPECT_EQ(header(response, "Last-Modified"), kModifiedText) << c.label;
    } else if (c.status == 200) {
      EXPECT_EQ(response.body, "0123456789") << c.label;
    }
  }
}

TEST_F(UploadDir, HonoursRangesOnlyForTheSameFile) {
  const std::pair<const char*, int> cases[] = {
      {kModifiedText, 206},
      {kEarlier, 200},
      {"\"some-tag\"", 200},
      {"not a validator", 200},
  };
  for (const auto& [ifRange, status] : cases) {
    const Response response = get("digits.txt", {{"Range", "bytes=0-1"}, {"If-Range", ifRange}});
    EXPECT_EQ(response.status, status) << ifRange;
    EXPECT_EQ(response.body, status == 206 ? "01" : "0123456789") << ifRange;
  }
}

}  // namespace
}  // namespace norvel::http
