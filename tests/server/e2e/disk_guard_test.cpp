// Uploads never fill the disk: on a small file system holding the uploads and the database,
// uploads are refused with 507 once they would leave less than UPLOAD_MIN_FREE, nothing of a
// refused one is kept, and the database goes on storing messages.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "tests/server/e2e/api_helpers.hpp"

namespace norvel::testing {
namespace {

// A tmpfs of `size` at `dir`, unmounted when destroyed.
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path dir, const std::string& size) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_)
      ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  uint64_t freeBytes() const {
    struct statvfs fs {};
    statvfs(dir_.c_str(), &fs);
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

std::string integrityOf(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string result = "<cannot open>";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

TEST(DiskGuard, UploadsThatWouldFillTheDiskAre507AndMessagesAreStillStored) {
  TempDir dir;
  SmallFileSystem disk(dir.path() / "small", "40m");
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "): needs root";
  const std::filesystem::path root = dir.path() / "small";
  const std::filesystem::path uploads = root / "uploads";
  RunningServer server(Environment{{"SQLITE_DSN", (root / "norvel.sqlite").string()},
                                   {"UPLOAD_DIR", uploads.string()},
                                   {"UPLOAD_MIN_FREE", "16MiB"}});
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  const Account alice = registerAccount(server.port(), "alice");
  registerAccount(server.port(), "bob");
  const HTTPResponse started =
      request(server.port(), "POST", "/api/conversations",
              {bearer(alice), {"Content-Type", "application/json"}}, R"({"username":"bob"})");
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string conversation = textOf(parsedBody(started).at("conversation").at("id"));

  const std::string file(5 << 20, 'x');
  int stored = 0;
  HTTPResponse refused;
  for (int i = 0; i < 10 && refused.status == 0; ++i) {
    const HTTPResponse response =
        postForm(server.port(), "/api/upload", alice, {{"file", file, "f.txt", "text/plain"}});
    if (response.status == 201)
      ++stored;
    else
      refused = response;
  }
  EXPECT_GE(stored, 1);
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(refused.body, R"({"error":"insufficient storage"})"
                          "\n");
  const HTTPResponse attachment =
      postForm(server.port(), "/api/conversations/" + conversation + "/messages", alice,
               {{"content", "see"}, {"attachment", file, "f.txt", "text/plain"}});
  EXPECT_EQ(attachment.status, 507);

  // A chunked body declares no length: the guard stops it while it is written.
  Connection chunked(server.port());
  chunked.send("POST /api/upload HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + alice.token +
               "\r\nContent-Type: " + formContentType() + "\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string opening = "--" + std::string(kFormBoundary) +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"g.txt\"\r\n\r\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", opening.size());
  chunked.send(size + opening + "\r\n");
  const std::string piece(1 << 20, 'y');
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 12; ++i)
    chunked.send(size + piece + "\r\n");
  const auto answer = chunked.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 507);

  EXPECT_EQ(entriesOf(uploads).size(), static_cast<size_t>(stored));
  EXPECT_GE(disk.freeBytes(), uint64_t{14} << 20);
  const HTTPResponse text =
      request(server.port(), "POST", "/api/conversations/" + conversation + "/messages",
              {bearer(alice), {"Content-Type", "application/json"}}, R"({"content":"still here"})");
  EXPECT_EQ(text.status, 201) << text.body;
  const HTTPResponse listed = request(
      server.port(), "GET", "/api/conversations/" + conversation + "/messages", {bearer(alice)});
  EXPECT_NE(listed.body.find("still here"), std::string::npos);
  EXPECT_EQ(integrityOf(root / "norvel.sqlite"), "ok");
}

}  // namespace
}  // namespace norvel::testing
