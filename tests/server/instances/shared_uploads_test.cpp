// Three real instances on one PostgreSQL database with UPLOAD_STORE=postgres, behind nginx, each
// with its own empty upload directory: a file or an attachment kept through one is served byte
// for byte through the others, an instance killed while it keeps a file leaves nothing of it,
// and receiving and serving a 20 MB file costs the instances no memory to speak of.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <boost/json.hpp>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/server/e2e/api_helpers.hpp"
#include "tests/server/e2e/backend_server.hpp"
#include "tests/server/instances/load_balancer.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

// A file of `size` bytes holding every byte value, NUL included.
std::string fileOf(size_t size, unsigned seed = 0) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xff);
  return content;
}

// Resident memory of a process, in bytes (the field of /proc/<pid>/status, e.g. "VmRSS").
size_t memoryOf(pid_t pid, const std::string& field = "VmRSS") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":"))
      return std::stoul(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

class SharedUploads : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* serverDSN = std::getenv("NORVEL_TEST_POSTGRES_DSN");
    if (serverDSN == nullptr || *serverDSN == '\0')
      GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
    schema_.emplace(serverDSN);
    std::vector<uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
      instances_.push_back(std::make_unique<RunningServer>(Environment{
          {"DB_DRIVER", "postgres"},
          {"POSTGRES_DSN", schema_->dsn()},
          {"EVENT_FANOUT", "postgres"},
          {"UPLOAD_STORE", "postgres"},
      }));
      ASSERT_TRUE(instances_.back()->ready()) << instances_.back()->process().stderrText();
      ports.push_back(instances_.back()->port());
    }
    balancer_.emplace(ports);
    ASSERT_TRUE(balancer_->ready()) << balancer_->errorLog();
    alice_ = registerAccount(balanced(), "alice");
    bob_ = registerAccount(balanced(), "bob");
  }

  uint16_t port(size_t i) const { return instances_.at(i)->port(); }
  uint16_t balanced() const { return balancer_->port(); }

  // The first column of the first row of `sql` on the instances' schema.
  std::string scalar(PGconn* connection, const std::string& sql) const {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection, sql.c_str()), PQclear);
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection);
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "<none>";
  }
  std::unique_ptr<PGconn, decltype(&PQfinish)> connect() const {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(schema_->dsn().c_str()),
                                                            PQfinish);
    EXPECT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    return connection;
  }

  std::string upload(uint16_t through, const std::string& content, const std::string& name) {
    const HTTPResponse stored =
        postForm(through, "/api/upload", alice_, {{"file", content, name, ""}});
    EXPECT_EQ(stored.status, 201) << stored.body;
    return stored.status == 201 ? std::string(parsedBody(stored).at("url").as_string()) : "";
  }

  std::optional<ScratchSchema> schema_;
  std::vector<std::unique_ptr<RunningServer>> instances_;
  std::optional<LoadBalancer> balancer_;
  Account alice_;
  Account bob_;
};

TEST_F(SharedUploads, AFileKeptThroughOneInstanceIsServedAlikeThroughEveryOther) {
  const std::string content = fileOf(1'000'003);
  const std::string url = upload(port(0), content, "photo.png");
  ASSERT_FALSE(url.empty());

  const std::vector<std::vector<std::pair<std::string, std::string>>> asks = {
      {},
      {{"Range", "bytes=100-199"}},
      {{"Range", "bytes=-10"}},
      {{"Range", "bytes=65530-200000"}},
  };
  for (const auto& headers : asks) {
    const HTTPResponse first = request(port(0), "GET", url, headers);
    for (const uint16_t through : {port(1), port(2), balanced()}) {
      const HTTPResponse other = request(through, "GET", url, headers);
      EXPECT_EQ(other.status, first.status);
      EXPECT_TRUE(other.body == first.body) << "bodies differ";
      for (const char* field : {"ETag", "Last-Modified", "Content-Type", "Content-Range"})
        EXPECT_EQ(other.header(field), first.header(field)) << field;
    }
  }
  EXPECT_TRUE(request(balanced(), "GET", url).body == content);
  const std::string tag = request(port(0), "HEAD", url).header("ETag").value_or("");
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(request(port(i), "GET", url, {{"If-None-Match", tag}}).status, 304);
  for (const auto& instance : instances_)
    EXPECT_EQ(entriesOf(instance->dir() / "uploads"), std::vector<std::string>{});
}

TEST_F(SharedUploads, AnAttachmentSentThroughOneInstanceOpensThroughAnother) {
  const HTTPResponse created =
      request(port(0), "POST", "/api/conversations",
              {bearer(alice_), {"Content-Type", "application/json"}}, R"({"username":"bob"})");
  ASSERT_TRUE(created.status == 200 || created.status == 201) << created.body;
  ASSERT_TRUE(parsedBody(created).as_object().contains("conversation")) << created.body;
  const std::string id(parsedBody(created).at("conversation").at("id").as_string());
  const std::string content = fileOf(200'000, 7);
  const HTTPResponse sent = postForm(port(1), "/api/conversations/" + id + "/messages", alice_,
                                     {{"content", "see attached", "", ""},
                                      {"attachment", content, "notes.pdf", "application/pdf"}});
  ASSERT_EQ(sent.status, 201) << sent.body;

  const HTTPResponse listed =
      request(port(2), "GET", "/api/conversations/" + id + "/messages", {bearer(bob_)});
  ASSERT_EQ(listed.status, 200) << listed.body;
  const boost::json::value messages = parsedBody(listed);
  ASSERT_TRUE(messages.is_array() && messages.as_array().size() == 1) << listed.body;
  const std::string url = textOf(messages.as_array().at(0).at("message").at("attachment_url"));
  const HTTPResponse opened = request(port(2), "GET", url);
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.header("Content-Type"), "application/pdf");
  EXPECT_TRUE(opened.body == content) << "attachment differs";
}

TEST_F(SharedUploads, AnInstanceKilledWhileKeepingAFileLeavesNothingOfIt) {
  auto watch = connect();
  const std::string body = formBody({{"file", fileOf(20'000'000, 3), "big.pdf", ""}});
  Connection sender(port(2));
  sender.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + alice_.token +
              "\r\nContent-Type: " + formContentType() +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  sender.send(body);
  // The body is in; kill the instance once its transaction has begun writing chunks.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool copying = false;
  while (!copying && std::chrono::steady_clock::now() < deadline) {
    copying = scalar(watch.get(),
                     "SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                     "'INSERT INTO upload_chunks%' AND state <> 'idle'") != "0";
    if (!copying)
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(copying) << "the copy was never seen";
  instances_[2]->process().kill();

  // The database ends the dead client's transaction when it sees the connection gone.
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = scalar(watch.get(),
                   "SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                   "'INSERT INTO upload_chunks%' AND state <> 'idle'") == "0";
    if (!ended)
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(scalar(watch.get(), "SELECT count(*) FROM upload_files"), "0");
  EXPECT_EQ(scalar(watch.get(), "SELECT count(*) FROM upload_chunks"), "0");
  EXPECT_EQ(entriesOf(instances_[2]->dir() / "uploads"), std::vector<std::string>{});
  // The others go on keeping and serving files.
  const std::string url = upload(port(0), "after", "after.txt");
  EXPECT_EQ(request(port(1), "GET", url).body, "after");
}

TEST_F(SharedUploads, ReceivingAndServingTwentyMegabytesCostsNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer holds freed memory back (AddressSanitizer's quarantine), so resident memory
  // would measure the sanitizer, not the server.
  GTEST_SKIP() << "resident memory means nothing under a sanitizer";
#endif
  // Warm both paths with a smaller file first: threads, connections and the buffers every
  // thread keeps. What is measured then is what grows with the file's size.
  const std::string warm = upload(port(0), fileOf(2'000'000), "warm.pdf");
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(request(port(1), "GET", warm).status, 200);

  const pid_t receiver = instances_[0]->process().pid();
  const pid_t server = instances_[1]->process().pid();
  const size_t receiverBefore = memoryOf(receiver);
  const size_t serverBefore = memoryOf(server);
  const std::string content = fileOf(20'000'000, 5);
  const std::string url = upload(port(0), content, "big.pdf");
  const HTTPResponse served = request(port(1), "GET", url);
  ASSERT_EQ(served.status, 200);
  EXPECT_TRUE(served.body == content) << "served file differs";

  constexpr size_t kAllowed = 2 * 1024 * 1024;
  EXPECT_LT(memoryOf(receiver), receiverBefore + kAllowed)
      << "receiver grew from " << receiverBefore;
  EXPECT_LT(memoryOf(server), serverBefore + kAllowed) << "server grew from " << serverBefore;
}

}  // namespace
}  // namespace norvel::testing
