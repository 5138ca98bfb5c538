// Uploaded files kept in PostgreSQL (UPLOAD_STORE=postgres): two real instances on one schema,
// each with its own empty upload directory. A file kept through one is served through the other
// byte for byte, with the same answers to ranges and conditional requests; nothing of a refused
// upload is kept; the tables exist only once the store is used.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/server/e2e/api_helpers.hpp"
#include "tests/server/e2e/backend_server.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {
namespace {

// A file of `size` bytes holding every byte value, NUL included.
std::string fileOf(size_t size) {
  std::string content(size, '\0');
  // Since 131 is odd, the product runs through all 256 byte values before it repeats. The term i /
  // 251 then shifts the pattern, so bytes 256 apart differ: byte 0 is 0, byte 256 is 1. A piece
  // served from the wrong place is therefore noticed.
  for (size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return content;
}

// Two servers share one schema, reached as port(0) and port(1). Tests store through the first and
// read through the second, so what they read must have come from the database.
class PostgresUploads : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* serverDSN = std::getenv("NORVEL_TEST_POSTGRES_DSN");
    // Skipping in SetUp also keeps the test body from running, so the body can rely on both
    // servers.
    if (serverDSN == nullptr || *serverDSN == '\0')
      GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
    schema_.emplace(serverDSN);
    // The second server starts once the first is ready, so they do not prepare the new schema at
    // the same time.
    for (int i = 0; i < 2; ++i) {
      servers_.push_back(
          std::make_unique<RunningServer>(Environment{{"DB_DRIVER", "postgres"},
                                                      {"POSTGRES_DSN", schema_->dsn()},
                                                      {"UPLOAD_STORE", "postgres"}}));
      ASSERT_TRUE(servers_.back()->ready()) << servers_.back()->process().stderrText();
    }
    alice_ = registerAccount(port(0), "alice");
  }

  uint16_t port(size_t i) const { return servers_.at(i)->port(); }

  // The first column of the first row of `sql` on the test schema, or "<null>".
  std::string scalar(const std::string& sql) const {
    // Each call opens a connection of its own beside the servers. PQconnectdb returns an object
    // even when connecting fails, which is why its error message can be printed. The result is
    // declared later and so is cleared before the connection closes.
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(schema_->dsn().c_str()),
                                                            PQfinish);
    EXPECT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                         PQclear);
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection.get());
    // For SQL NULL, PQgetvalue gives an empty string, so NULL has to be asked for separately. The
    // value belongs to the result and is copied into the returned string before the result is
    // cleared.
    if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0))
      return "<null>";
    return PQgetvalue(result.get(), 0, 0);
  }

  void expectNothingOnDisk() const {
    for (const auto& server : servers_)
      EXPECT_EQ(entriesOf(server->dir() / "uploads"), std::vector<std::string>{});
  }

  // Declared before the servers and so destroyed after them: they stop while their schema still
  // exists.
  std::optional<ScratchSchema> schema_;
  std::vector<std::unique_ptr<RunningServer>> servers_;
  Account alice_;
};

bool equalFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The answer without the fields that differ from one answer to the next by design.
std::string comparable(const HTTPResponse& response) {
  // Status, header fields in their order and body go into one string, so two answers are alike
  // when the strings are equal. Content-Length stays in, so the boundaries of two multipart
  // answers must have the same length.
  std::string text = std::to_string(response.status) + "\n";
  std::string boundary;
  for (const auto& [name, value] : response.headers) {
    std::string field = value;
    if (equalFold(name, "Date"))
      continue;
    if (equalFold(name, "Content-Type") && value.starts_with("multipart/byteranges; boundary=")) {
      // The prefix "multipart/byteranges; boundary=" is 31 characters long, so the rest is the
      // boundary itself.
      boundary = value.substr(31);
      field = "multipart/byteranges; boundary=*";
    }
    text += name + ": " + field + "\n";
  }
  std::string body = response.body;
  // An empty boundary must not enter the loop, because find would match it at each position
  // without end.
  for (size_t at = 0; !boundary.empty() && (at = body.find(boundary, at)) != std::string::npos;)
    body.replace(at, boundary.size(), "*");
  return text + "\n" + body;
}

TEST_F(PostgresUploads, AFileKeptThroughOneInstanceIsServedAlikeThroughTheOther) {
  // Also shows that the table is there before the first upload.
  EXPECT_EQ(scalar("SELECT count(*) FROM upload_files"), "0");
  // Not a whole number of the store's pieces, so that ranges cross and end inside them.
  const std::string content = fileOf(300'000);
  const HTTPResponse stored = postForm(port(0), "/api/upload", alice_,
                                       {{"file", content, "report.pdf", "application/pdf"}});
  ASSERT_EQ(stored.status, 201) << stored.body;
  const std::string url(parsedBody(stored).at("url").as_string());
  expectNothingOnDisk();

  const HTTPResponse whole = request(port(1), "GET", url);
  ASSERT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print 300,000 bytes of binary data.
  EXPECT_TRUE(whole.body == content) << "served file differs";
  EXPECT_EQ(whole.header("Content-Type"), "application/pdf");
  EXPECT_EQ(whole.header("Content-Length"), "300000");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
  const std::string tag = whole.header("ETag").value_or("<none>");
  const std::string date = whole.header("Last-Modified").value_or("<none>");
  ASSERT_TRUE(tag.starts_with("\"") && tag.ends_with("\"")) << tag;

  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;  // checked unless multipart
  };
  // Ranges include their last byte, so 65530-65545 is 16 bytes, and -70000 starts at 300000 -
  // 70000 = 230000. The last byte is 299999, so a range from 300000 on cannot be satisfied.
  // If-None-Match compares weakly and accepts W/ before the tag, while an If-Range that does not
  // match drops the range and gives the whole file.
  const Case cases[] = {
      {{{"Range", "bytes=0-99"}}, 206, content.substr(0, 100)},
      {{{"Range", "bytes=65530-65545"}}, 206, content.substr(65530, 16)},
      {{{"Range", "bytes=-70000"}}, 206, content.substr(230'000)},
      {{{"Range", "bytes=299990-"}}, 206, content.substr(299'990)},
      {{{"Range", "bytes=10-19,131070-131080"}}, 206, ""},
      {{{"Range", "bytes=300000-"}}, 416, "416 requested range not satisfiable\n"},
      {{{"Range", "bytes=0-9,5-20"}}, 200, content},  // overlapping: the whole file
      {{{"If-None-Match", tag}}, 304, ""},
      {{{"If-None-Match", "W/" + tag}}, 304, ""},
      {{{"If-None-Match", "\"other\""}}, 200, content},
      {{{"If-Modified-Since", date}}, 304, ""},
      {{{"If-Match", "\"other\""}}, 412, "412 precondition failed\n"},
      {{{"If-Match", tag}, {"Range", "bytes=1-2"}}, 206, content.substr(1, 2)},
      {{{"If-Range", tag}, {"Range", "bytes=1-2"}}, 206, content.substr(1, 2)},
      {{{"If-Range", "\"other\""}, {"Range", "bytes=1-2"}}, 200, content},
      {{{"If-Range", date}, {"Range", "bytes=1-2"}}, 206, content.substr(1, 2)},
  };
  for (const Case& c : cases) {
    const std::string label = c.headers.front().first + ": " + c.headers.front().second;
    const HTTPResponse first = request(port(0), "GET", url, c.headers);
    const HTTPResponse second = request(port(1), "GET", url, c.headers);
    EXPECT_EQ(first.status, c.status) << label;
    // An empty expected body means "not checked here", except for 304, which must have none. The
    // multipart answer is looked at after the loop.
    if (!c.body.empty() || c.status == 304) {
      EXPECT_TRUE(first.body == c.body) << label << ": " << first.body.substr(0, 80);
    }
    // The status and body checks above look at the first instance; this comparison extends them to
    // the second.
    EXPECT_TRUE(comparable(first) == comparable(second)) << label;
  }
  // In each part the Content-Range field is followed by the blank line and then the bytes: 10 for
  // 10-19 and 11 for 131070-131080.
  const HTTPResponse multi = request(port(1), "GET", url, {{"Range", "bytes=10-19,131070-131080"}});
  EXPECT_NE(multi.body.find("Content-Range: bytes 10-19/300000\r\n\r\n" + content.substr(10, 10)),
            std::string::npos);
  EXPECT_NE(multi.body.find("Content-Range: bytes 131070-131080/300000\r\n\r\n" +
                            content.substr(131070, 11)),
            std::string::npos);

  // HEAD: the GET's fields, no body; the connection goes on to the next request.
  Connection connection(port(1));
  // Both requests go out in one write. If the HEAD answer carried a body, its bytes would be taken
  // for the start of the next answer.
  connection.send("HEAD " + url + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + url +
                  " HTTP/1.1\r\nHost: x\r\nRange: bytes=5-9\r\n\r\n");
  // The Content-Length is 300000 although no body follows, so the reader has to be told not to
  // wait for one.
  const auto head = connection.read(std::chrono::seconds(10), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "300000");
  EXPECT_EQ(head->header("ETag"), tag);
  EXPECT_EQ(head->body, "");
  const auto next = connection.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 206);
  EXPECT_EQ(next->body, content.substr(5, 5));

  // An unknown name and the bare directory are both 404, so stored files cannot be listed; a wrong
  // method on an existing file is 405.
  EXPECT_EQ(request(port(1), "GET", "/static/uploads/missing.pdf").status, 404);
  EXPECT_EQ(request(port(1), "GET", "/static/uploads/").status, 404);
  EXPECT_EQ(request(port(1), "POST", url).status, 405);
}

TEST_F(PostgresUploads, NothingOfARefusedUploadOrMessageIsKept) {
  // 20971521 is 20 * 1024 * 1024 + 1, one byte more than 20 MiB.
  const HTTPResponse tooLarge = postForm(
      port(0), "/api/upload", alice_, {{"file", fileOf(20971521), "big.pdf", "application/pdf"}});
  EXPECT_EQ(tooLarge.status, 413);
  const HTTPResponse badType =
      postForm(port(0), "/api/upload", alice_, {{"file", "MZ", "tool.exe", ""}});
  EXPECT_EQ(badType.status, 400);
  // The first attachment is kept before the conversation is found missing: it goes again.
  const HTTPResponse noConversation =
      postForm(port(0), "/api/conversations/00000000-0000-4000-8000-000000000000/messages", alice_,
               {{"attachment", fileOf(100'000), "a.pdf", "application/pdf"},
                {"attachment", "text", "b.txt", "text/plain"}});
  EXPECT_EQ(noConversation.status, 404) << noConversation.body;
  // Files and their pieces are in separate tables, so both are counted: pieces could stay behind
  // without their file.
  EXPECT_EQ(scalar("SELECT count(*) FROM upload_files"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM upload_chunks"), "0");
  expectNothingOnDisk();
}

TEST(PostgresUploadTables, AreCreatedOnlyWhenTheStoreIsUsed) {
  const char* serverDSN = std::getenv("NORVEL_TEST_POSTGRES_DSN");
  if (serverDSN == nullptr || *serverDSN == '\0')
    GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
  ScratchSchema schema(serverDSN);
  // Connects anew on each call and counts whatever tables the schema holds at that moment.
  const auto tableCount = [&] {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(schema.dsn().c_str()),
                                                            PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(connection.get(),
               "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"),
        PQclear);
    return std::string(PQgetvalue(result.get(), 0, 0));
  };
  {
    // The block ends this server before the tables are counted. It runs without UPLOAD_STORE, so
    // the count is that of an ordinary database.
    RunningServer server({{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", schema.dsn()}});
    ASSERT_TRUE(server.ready()) << server.process().stderrText();
  }
  const std::string migrated = tableCount();
  RunningServer server(
      {{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", schema.dsn()}, {"UPLOAD_STORE", "postgres"}});
  ASSERT_TRUE(server.ready()) << server.process().stderrText();
  // The two are upload_files and upload_chunks. Comparing with the count before keeps the test
  // independent of how many other tables there are.
  EXPECT_EQ(std::stoi(tableCount()), std::stoi(migrated) + 2);
}

TEST(UploadsImport, CopiesADirectoryOnceAndServesItAsTheDirectoryDid) {
  const char* serverDSN = std::getenv("NORVEL_TEST_POSTGRES_DSN");
  if (serverDSN == nullptr || *serverDSN == '\0')
    GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
  ScratchSchema schema(serverDSN);
  const Environment database{{"DB_DRIVER", "postgres"}, {"POSTGRES_DSN", schema.dsn()}};
  // Runs without UPLOAD_STORE and so serves its own directory. It stays up to the end as the
  // reference for the imported copies.
  RunningServer fromDisk(database);
  ASSERT_TRUE(fromDisk.ready()) << fromDisk.process().stderrText();
  const std::filesystem::path uploads = fromDisk.dir() / "uploads";
  std::filesystem::create_directories(uploads);
  // The sizes are multiples of 97, from 0 for f0.txt to 999 * 97 = 96,903 bytes for f999.txt, so
  // an empty file is among them.
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(uploads / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
        << fileOf(static_cast<size_t>(i) * 97);
  }
  const std::string page = "<html><body><script>alert(1)</script>";
  std::ofstream(uploads / "page", std::ios::binary) << page;  // typed by content
  std::ofstream(uploads / "big.pdf", std::ios::binary) << fileOf(200'000);
  // A directory and a symbolic link are not regular files: these are the 2 skipped below. The 1000
  // numbered files, page and big.pdf make the 1002 copied.
  std::filesystem::create_directory(uploads / "sub");
  std::filesystem::create_symlink("big.pdf", uploads / "link.pdf");

  Environment importing = database;
  // The full path is needed because the tool runs in a different working directory.
  importing["UPLOAD_DIR"] = uploads.string();
  // Runs the import to its end and returns its output, so that the first and a repeated run can be
  // compared.
  const auto run = [&] {
    TempDir work;
    ChildProcess tool(NORVEL_SERVER_BIN, {"uploads", "import"}, importing, work.path());
    EXPECT_EQ(tool.wait(std::chrono::seconds(300)), 0) << tool.stderrText();
    return tool.stdoutText();
  };
  // No server has used the store on this schema yet, so the import has to provide the tables
  // itself.
  EXPECT_EQ(run(), "copied 1002, already present 0, skipped 2 (not regular files), failed 0\n");
  // A second run finds each file already stored and copies none, so an import can be repeated.
  EXPECT_EQ(run(), "copied 0, already present 1002, skipped 2 (not regular files), failed 0\n");

  Environment stored = database;
  stored["UPLOAD_STORE"] = "postgres";
  RunningServer fromDatabase(stored);
  ASSERT_TRUE(fromDatabase.ready()) << fromDatabase.process().stderrText();
  // No expected answers are written down: the directory server sets them. The list takes in
  // several ranges, a suffix range, a date far ahead, an empty file, a file without an extension,
  // and the two entries the import skipped.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> asks =
      {
          {"big.pdf", {}},
          {"big.pdf", {{"Range", "bytes=70000-70099,-5"}}},
          {"big.pdf", {{"Range", "bytes=-1000"}}},
          {"f999.txt", {{"If-Modified-Since", "Sat, 01 Mar 2125 09:30:00 GMT"}}},
          {"f0.txt", {}},
          {"page", {}},
          {"link.pdf", {}},
          {"sub", {}},
      };
  for (const auto& [name, headers] : asks) {
    // comparable keeps Last-Modified, so where the directory server sends it, the imported file
    // must show the same time.
    const HTTPResponse disk = request(fromDisk.port(), "GET", "/static/uploads/" + name, headers);
    HTTPResponse database = request(fromDatabase.port(), "GET", "/static/uploads/" + name, headers);
    // The ETag is the one field in which the two stores may differ. Inside this loop, database is
    // the answer and hides the settings of the same name.
    std::erase_if(database.headers, [](const auto& field) { return field.first == "ETag"; });
    EXPECT_TRUE(comparable(disk) == comparable(database))
        << name << "\n"
        << comparable(disk).substr(0, 400) << "\n---\n"
        << comparable(database).substr(0, 400);
  }
}

}  // namespace
}  // namespace norvel::testing
