// Uploads through the real server: the size boundary, the type table, the stored file served
// back, malformed forms, and clients that give up halfway. Nothing refused is left on disk.
#include <gtest/gtest.h>

#include <thread>

#include "tests/server/e2e/api_helpers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shared_server.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

// 20 * 1024 * 1024 bytes, the largest file accepted; one byte more is refused.
constexpr size_t kMaxUploadBytes = 20971520;

// The tests share one server and one account, while the upload directory is cleared before each of
// them, so a test can count the files it left behind.
class Uploads : public SharedServerTest<Uploads> {
 protected:
  // This hides the base class's function of the same name, so the base version has to be called
  // explicitly to start the server.
  static void SetUpTestSuite() {
    SharedServerTest::SetUpTestSuite();
    // A fatal assertion only leaves the function it is in. Without this check the registration
    // would go on against a server that failed to start.
    if (HasFatalFailure())
      return;
    alice_ = registerAccount(server().port(), "alice");
  }
  // Removes the directory itself as well, so an accepted upload also shows that the server creates
  // it again when needed.
  void SetUp() override { std::filesystem::remove_all(uploadDir()); }

  static std::filesystem::path uploadDir() { return server().dir() / "uploads"; }

  static HTTPResponse upload(const std::vector<FormPart>& parts) {
    return postForm(port(), "/api/upload", alice_, parts);
  }

  static Account alice_;
};
Account Uploads::alice_;

// A deterministic file of `size` bytes holding every byte value.
std::string fileOf(size_t size) {
  std::string content(size, '\0');
  // The i / 251 term shifts the pattern, so blocks 256 bytes apart differ and a misplaced or
  // repeated block is noticed. Byte 1 is 131, byte 2 is 262 & 0xff = 6, and byte 251 is (32881 +
  // 1) & 0xff = 114.
  for (size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return content;
}

TEST_F(Uploads, StoresAFileOfTheLargestSizeAndServesItBackByteForByte) {
  const std::string content = fileOf(kMaxUploadBytes);
  const HTTPResponse stored = upload({{"file", content, "report.pdf", "application/pdf"}});
  ASSERT_EQ(stored.status, 201) << stored.body;
  const std::string url(parsedBody(stored).at("url").as_string());
  ASSERT_TRUE(url.starts_with("/static/uploads/") && url.ends_with(".pdf")) << url;
  // "/static/uploads/" is 16 characters long, so the rest of the URL must be the name of the only
  // file on disk.
  EXPECT_EQ(entriesOf(uploadDir()), std::vector<std::string>{url.substr(16)});

  const HTTPResponse whole = request(port(), "GET", url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "application/pdf");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 20 MB strings on a mismatch.
  EXPECT_TRUE(whole.body == content) << "served file differs";
  // Both ends of a byte range are included, so 1000-1999 is 1000 bytes, the same as substr(1000,
  // 1000).
  const HTTPResponse range = request(port(), "GET", url, {{"Range", "bytes=1000-1999"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.header("Content-Range"), "bytes 1000-1999/20971520");
  EXPECT_TRUE(range.body == content.substr(1000, 1000)) << "served range differs";

  const HTTPResponse tooLarge =
      upload({{"file", fileOf(kMaxUploadBytes + 1), "report.pdf", "application/pdf"}});
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(errorOf(tooLarge), "file exceeds 20 MB");
  // The one entry is the file stored above; the refused one added nothing.
  EXPECT_EQ(entriesOf(uploadDir()).size(), 1u);
}

TEST_F(Uploads, AcceptsFilesByTheTypeTable) {
  struct Case {
    FormPart part;
    int status;
    std::string error;
    std::string extension;
  };
  // An empty type or application/octet-stream leaves the decision to the extension, whereas a
  // specific type must agree with it: photo.png sent as application/pdf is refused. The field may
  // be called "file" or "attachment". A part without a file name is an ordinary value, so it
  // counts as a missing file.
  const Case cases[] = {
      {{"file", "png", "photo.PNG", "image/png"}, 201, "", ".PNG"},
      {{"file", "png", "photo.png", "application/octet-stream"}, 201, "", ".png"},
      {{"file", "# notes", "notes.md", ""}, 201, "", ".md"},
      {{"attachment", "a,b", "table.csv", "text/csv"}, 201, "", ".csv"},
      {{"file", "png", "photo.png", "application/pdf"}, 400, "unsupported file type", ""},
      {{"file", "%PDF", "report.pdf", "image/png"}, 400, "unsupported file type", ""},
      {{"file", "echo", "script.sh", ""}, 400, "unsupported file type", ""},
      {{"file", "echo", "script.sh", "application/octet-stream"}, 400, "unsupported file type", ""},
      {{"file", "x", "noextension", ""}, 400, "unsupported file type", ""},
      {{"other", "x", "notes.md", ""}, 400, "missing file form field", ""},
      {{"file", "a value, not a file", "", ""}, 400, "missing file form field", ""},
  };
  for (const Case& c : cases) {
    // Cleared per case, so a file accepted earlier can't be mistaken for one left by a refusal.
    std::filesystem::remove_all(uploadDir());
    const HTTPResponse response = upload({c.part});
    ASSERT_EQ(response.status, c.status) << c.part.fileName << " " << response.body;
    if (c.status != 201) {
      EXPECT_EQ(errorOf(response), c.error) << c.part.fileName;
      EXPECT_TRUE(entriesOf(uploadDir()).empty()) << c.part.fileName;
      continue;
    }
    const std::string url(parsedBody(response).at("url").as_string());
    // The stored name keeps the extension as the client spelled it, so photo.PNG ends in ".PNG".
    EXPECT_TRUE(url.ends_with(c.extension)) << url;
    const HTTPResponse served = request(port(), "GET", url);
    EXPECT_EQ(served.status, 200) << url;
    EXPECT_EQ(served.body, c.part.content) << url;
  }
}

TEST_F(Uploads, RefusesWhatIsNotAnUploadForm) {
  const HTTPResponse json = request(port(), "POST", "/api/upload",
                                    {bearer(alice_), {"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(errorOf(json), "invalid multipart form");

  const HTTPResponse get = request(port(), "GET", "/api/upload", {bearer(alice_)});
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST");

  // The form itself is valid, so the missing token is the only reason to refuse it.
  const HTTPResponse anonymous =
      request(port(), "POST", "/api/upload", {{"Content-Type", formContentType()}},
              formBody({{"file", "x", "notes.md", ""}}));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(errorOf(anonymous), "missing or invalid bearer token");
  EXPECT_TRUE(entriesOf(uploadDir()).empty());
}

TEST_F(Uploads, MalformedFormsGet400AndStoreNothing) {
  const std::string file = "Content-Disposition: form-data; name=\"file\"; filename=\"a.md\"";
  // After the missing boundary come a form cut off in the headers of its second part, a part
  // without a field name, a file whose closing boundary never arrives, and an empty body.
  const std::pair<std::string, std::string> cases[] = {
      {"multipart/form-data", "--b\r\n" + file + "\r\n\r\nx\r\n--b--"},  // no boundary
      {"multipart/form-data; boundary=b", "--b\r\n" + file + "\r\n\r\nx\r\n--b\r\n" + file},
      {"multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; filename=\"a.md\"\r\n\r\nx\r\n--b--"},
      {"multipart/form-data; boundary=b", "--b\r\n" + file + "\r\n\r\n" + std::string(100000, 'x')},
      {"multipart/form-data; boundary=b", ""},
  };
  for (const auto& [type, body] : cases) {
    const HTTPResponse response =
        request(port(), "POST", "/api/upload", {bearer(alice_), {"Content-Type", type}}, body);
    // Only the start of the body is printed, since one of them holds 100000 characters.
    EXPECT_EQ(response.status, 400) << body.substr(0, 80);
    EXPECT_EQ(errorOf(response), "invalid multipart form") << body.substr(0, 80);
  }
  // The cut-off form contained one complete file, which must be gone as well.
  EXPECT_TRUE(entriesOf(uploadDir()).empty());
}

TEST_F(Uploads, BodiesOverTheLimitAre413WhateverTheirFraming) {
  // Written out by hand so that the framing is under the test's control; each block below adds its
  // own framing header and the blank line.
  const std::string head = "POST /api/upload HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                           alice_.token + "\r\nContent-Type: " + formContentType() + "\r\n";
  const std::string opening = "--" + std::string(kFormBoundary) +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"big.pdf\"\r\n\r\n";
  {
    Connection declared(port());
    // 22020097 is 21 MiB plus one byte. Only the opening of the form is sent, so the refusal has
    // to come from the declared length, without waiting for the rest.
    declared.send(head + "Content-Length: 22020097\r\n\r\n" + opening);
    const auto response = declared.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(errorOf(*response), "file exceeds 20 MB");
  }
  {
    Connection chunked(port());
    // No length is announced here, so the server can notice the excess only by counting what
    // arrives.
    chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n");
    const std::string piece(1 << 20, 'z');
    char size[32];
    // A chunk is its size in hexadecimal, a line end, the data and another line end. The 1 MiB
    // pieces below are therefore announced as "100000".
    std::snprintf(size, sizeof size, "%zx\r\n", opening.size());
    chunked.send(size + opening + "\r\n");
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (int i = 0; i < 21; ++i)  // 21 MiB and the opening: just over the limit
      chunked.send(size + piece + "\r\n");
    // The closing zero-size chunk is never sent, so the answer must come before the body has
    // ended.
    const auto response = chunked.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(errorOf(*response), "file exceeds 20 MB");
  }
  EXPECT_TRUE(entriesOf(uploadDir()).empty());
}

TEST_F(Uploads, AClientLeavingMidBodyLeavesNoFile) {
  {
    Connection leaving(port());
    const std::string body = formBody({{"file", fileOf(1 << 20), "big.pdf", "application/pdf"}});
    leaving.send("POST /api/upload HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + alice_.token +
                 "\r\nContent-Type: " + formContentType() +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // Half of the announced body is sent; the connection is then dropped at the end of this scope,
    // after a pause that gives the server time to start on the file.
    leaving.send(std::string_view(body).substr(0, body.size() / 2));
    std::this_thread::sleep_for(200ms);
  }
  // The server noticed: it still answers, and no file (named or not) stayed.
  const HTTPResponse after = upload({{"file", "small", "notes.md", ""}});
  EXPECT_EQ(after.status, 201);
  // The single entry is notes.md, so nothing of big.pdf has a name on disk.
  EXPECT_EQ(entriesOf(uploadDir()).size(), 1u);
  // Unnamed temporary files show only as open descriptors: the server lets go of them too.
  const auto openUploads = [] {
    std::vector<std::string> open;
    const std::string fds = "/proc/" + std::to_string(server().process().pid()) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
      // A descriptor may be closed between being listed and being read. The error is then
      // swallowed and the empty target matches nothing.
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (target.starts_with(uploadDir().string()))
        open.push_back(target);
    }
    return open;
  };
  // A loaded machine may take a while to read what was sent before the client left.
  for (int i = 0; i < 100 && !openUploads().empty(); ++i)
    std::this_thread::sleep_for(100ms);
  // Reached after at most 100 pauses of 100 ms, about ten seconds. Comparing with an empty list
  // makes a failure print the paths still open.
  EXPECT_EQ(openUploads(), std::vector<std::string>{});
}

}  // namespace
}  // namespace norvel::testing
