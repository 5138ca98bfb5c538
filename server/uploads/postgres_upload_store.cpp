/*
 * Stores uploads as rows of fixed-size chunks and streams them back out. Both keep and importFile
 * write through insertFile inside one write operation. To answer a request, serve looks up the
 * file's row, lets planFileAnswer lay out the body and hands its pieces to a ChunkStream. From
 * there the connection pulls while a fetch thread runs readRange and wakes it, with a mutex over
 * the state they share and at most one fetch outstanding per stream.
 */
#include "server/uploads/postgres_upload_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/percent.hpp"
#include "common/quote.hpp"
#include "common/work_pool.hpp"
#include "server/http/serve_mux.hpp"
#include "server/http/static_files.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/open.hpp"

namespace norvel::uploads {

namespace {

namespace db = store::db;
using std::chrono::sys_seconds;

// Connections of the store's own pool, and threads that fetch pieces of answers.
constexpr size_t kConnections = 4;
// Equal to the pool size, so the fetch threads alone cannot need more connections than there are;
// lookups, uploads and removals still compete with them.
constexpr unsigned kFetchThreads = static_cast<unsigned>(kConnections);
// Beyond this many waiting fetches a post is refused, and the pull that asked for it ends its
// answer.
constexpr size_t kMaxQueuedFetches = 1024;
// Bytes of the file one pull of an answer asks the database for.
constexpr size_t kFetchBytes = 2 * kChunkBytes;
// A fetch that takes longer ends the answer (short, so the client sees it fail).
constexpr auto kFetchTimeout = std::chrono::seconds(30);
constexpr auto kRemoveTimeout = std::chrono::seconds(10);
// Any constant both the server and the import use: whoever holds it creates the tables.
constexpr int64_t kSchemaLockKey = 0x6e6f7276656c0001;

// Each statement can be repeated on tables that already exist, because open runs the script every
// time. The cascade lets remove delete a file by its upload_files row alone.
constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS upload_files (
  name TEXT PRIMARY KEY,
  size BIGINT NOT NULL,
  content_type TEXT NOT NULL,
  modified_unix BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS upload_chunks (
  name TEXT NOT NULL REFERENCES upload_files (name) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  data BYTEA NOT NULL,
  PRIMARY KEY (name, seq)
);
ALTER TABLE upload_chunks ALTER COLUMN data SET STORAGE EXTERNAL)";
// EXTERNAL: uploads are mostly compressed already (images, archives, office files); trying to
// compress them again costs time and saves nothing.

// A single path element naming a file: the same names the directory store serves.
bool isPlainName(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; without it the literal would end there
  // and only the slash would be looked for.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Appends the bytes of `hex` (two digits a byte).
Result<void> appendHex(std::string& out, std::string_view hex) {
  // An even length keeps hex[i + 1] in range in the loop below.
  if (hex.size() % 2 != 0)
    return fail("odd hex length");
  // Grows the string once and writes behind what it already holds: with 3 bytes in out and hex
  // "0aff", start is 3, the size becomes 5, and 10 and 255 land at 3 and 4. After a bad digit out
  // keeps its grown size, so a caller must discard it on error.
  const size_t start = out.size();
  out.resize(start + hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0)
      return fail("not hex");
    out[start + i / 2] = static_cast<char>(high * 16 + low);
  }
  return {};
}

// Fills `into` from `offset`, unless the content ends first: how many bytes were read.
Result<size_t> readFull(const ContentReader& read, uint64_t offset, std::span<char> into) {
  // The reader may return less than asked, so the loop asks again for the rest until it reports 0.
  // Ending short of the span is still a success here; insertFile compares the count with what it
  // wanted.
  size_t done = 0;
  while (done < into.size()) {
    auto got = read(offset + done, into.subspan(done));
    if (!got)
      return fail(got.error());
    if (*got == 0)
      break;
    done += *got;
  }
  return done;
}

// The file's row, then its chunks, on the caller's transaction.
Result<void> insertFile(const Context& ctx, db::Executor& tx, std::string_view name, uint64_t size,
                        sys_seconds modified, const ContentReader& read) {
  std::vector<char> buffer(kChunkBytes);
  // Read before the file's row is inserted, because the content type is worked out from the name
  // and these first bytes.
  auto first = readFull(read, 0, std::span(buffer).first(std::min<uint64_t>(size, kChunkBytes)));
  if (!first)
    return fail(first.error());
  const std::string type = http::uploadContentType(name, std::string_view(buffer.data(), *first));
  const std::string fileName(name);
  auto inserted = tx.exec(ctx,
                          "INSERT INTO upload_files (name, size, content_type, modified_unix) "
                          "VALUES (?, ?, ?, ?)",
                          {fileName, static_cast<int64_t>(size), type,
                           static_cast<int64_t>(modified.time_since_epoch().count())});
  if (!inserted) {
    // The primary key on name decides between uploads racing for one name. importFile tests for
    // this error to tell a name already kept from a real failure.
    if (inserted.error().is(db::kUniqueViolation))
      return fail(kUploadNameTaken);
    return wrapped(inserted.error(), "insert upload");
  }
  size_t got = *first;
  // Chunk 0 is in the buffer already, so only later passes read. A size of 200,000 gives seq 0 to
  // 2 with 65,536 bytes each and seq 3 with 3,392; a size of 0 writes the file's row and no
  // chunks.
  for (uint64_t offset = 0, seq = 0; offset < size; offset += got, ++seq) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - offset, kChunkBytes));
    if (offset > 0) {
      auto read_ = readFull(read, offset, std::span(buffer).first(want));
      if (!read_)
        return fail(read_.error());
      got = *read_;
    }
    // Every chunk but the last must be full, since readRange computes seq from the offset.
    // Returning an error here also undoes the rows inserted so far.
    if (got < want)
      return fail("read upload: the file shrank while it was copied");
    auto chunk = tx.exec(
        ctx, "INSERT INTO upload_chunks (name, seq, data) VALUES (?, ?, ?)",
        {fileName, static_cast<int64_t>(seq), db::Bytes{std::string_view(buffer.data(), got)}});
    if (!chunk)
      return wrapped(chunk.error(), "insert upload chunk");
  }
  return {};
}

struct StoredFile {
  uint64_t size = 0;
  std::string contentType;
  sys_seconds modified;
};

Result<std::optional<StoredFile>> findFile(const Context& ctx, db::Executor& on,
                                           std::string_view name) {
  auto row =
      on.queryRow(ctx, "SELECT size, content_type, modified_unix FROM upload_files WHERE name = ?",
                  {std::string(name)});
  if (!row)
    return wrapped(row.error(), "find upload");
  // An unknown name is a success with an empty optional; an error means that the query or its
  // decoding failed.
  if (!*row)
    return std::optional<StoredFile>();
  int64_t size = 0;
  int64_t modified = 0;
  StoredFile file;
  if (auto scanned = (*row)->scan(0, size, file.contentType, modified); !scanned)
    return wrapped(scanned.error(), "find upload");
  // A negative number would become a huge unsigned size, so it is raised to 0.
  file.size = static_cast<uint64_t>(std::max<int64_t>(size, 0));
  file.modified = sys_seconds(std::chrono::seconds(modified));
  return std::optional<StoredFile>(std::move(file));
}

// `length` bytes of the file from `offset`, from the chunks that hold them.
Result<std::string> readRange(const Context& ctx, db::Executor& on, const std::string& name,
                              uint64_t offset, uint64_t length) {
  // The length must be at least 1, as the last byte's position is offset + length - 1. For offset
  // 100,000 and length 100,000 that is byte 199,999, so chunks 1 to 3 are read.
  const uint64_t firstSeq = offset / kChunkBytes;
  const uint64_t lastSeq = (offset + length - 1) / kChunkBytes;
  auto rows = on.query(ctx,
                       "SELECT seq, encode(data, 'hex') FROM upload_chunks "
                       "WHERE name = ? AND seq BETWEEN ? AND ? ORDER BY seq",
                       {name, static_cast<int64_t>(firstSeq), static_cast<int64_t>(lastSeq)});
  if (!rows)
    return wrapped(rows.error(), "read upload chunks");
  std::string bytes;
  uint64_t expected = firstSeq;
  for (const db::Row& row : *rows) {
    int64_t seq = 0;
    std::string hex;
    if (auto scanned = row.scan(0, seq, hex); !scanned)
      return wrapped(scanned.error(), "read upload chunks");
    // Rows arrive in seq order, so a gap shows as a number other than the expected one. The check
    // after the loop catches chunks missing at the end, including an empty result.
    if (static_cast<uint64_t>(seq) != expected++)
      return fail("read upload chunks: a chunk is missing");
    if (auto decoded = appendHex(bytes, hex); !decoded)
      return wrapped(decoded.error(), "read upload chunks");
  }
  if (expected != lastSeq + 1)
    return fail("read upload chunks: a chunk is missing");
  // For offset 100,000 the first row starts at byte 65,536, so 34,464 bytes are dropped from the
  // front. The size is checked first because resize would otherwise pad a short range with NUL
  // bytes.
  const uint64_t skip = offset - firstSeq * kChunkBytes;
  if (bytes.size() < skip + length)
    return fail("read upload chunks: a chunk is short");
  bytes.erase(0, skip);
  bytes.resize(length);
  return bytes;
}

}  // namespace

// Members are destroyed in reverse order, so the fetch threads' pool goes before the database that
// its jobs read from.
struct PostgresUploadStore::Shared {
  std::unique_ptr<db::Database> database;
  WorkPool fetchers{WorkPoolOptions{
      .name = "upload-fetch", .threads = kFetchThreads, .maxQueued = kMaxQueuedFetches}};
};

namespace {

// The body of one answer, pulled by the connection: each pull hands over what the last fetch
// brought and starts the next, so one fetch runs while the connection writes.
class ChunkStream final : public http::StreamSource,
                          public std::enable_shared_from_this<ChunkStream> {
 public:
  ChunkStream(PostgresUploadStore::Shared& shared, std::string name,
              std::vector<http::BodyPiece> pieces)
      : shared_(shared), name_(std::move(name)), pieces_(std::move(pieces)) {}

  // The callback is kept for fetch, which calls it after success and failure alike so that the
  // connection pulls again.
  void start(std::function<void()> wake) override {
    MutexLock lock(mutex_);
    wake_ = std::move(wake);
  }

  // While a fetch is outstanding, a pull returns no data with done unset, and the connection is
  // woken when the result is in.
  http::StreamPull pull() override {
    http::StreamPull out;
    MutexLock lock(mutex_);
    if (failed_) {
      out.done = true;
      return out;
    }
    // The fetched bytes go in before any text is appended below, which keeps the body in order;
    // the exchange empties fetched_, so they are sent once.
    out.data = std::exchange(fetched_, {});
    if (fetching_)
      return out;
    // Steps past finished pieces, adding each text once, ahead of its file range. No fetch is
    // running at this point, so when sent_ has reached a piece's length its last bytes are already
    // in out.data. A piece with no range is passed at once, so one pull can carry several texts.
    while (piece_ < pieces_.size()) {
      const http::BodyPiece& piece = pieces_[piece_];
      if (!textSent_) {
        out.data += piece.text;
        textSent_ = true;
      }
      if (sent_ < piece.length)
        break;
      ++piece_;
      textSent_ = false;
      sent_ = 0;
    }
    // The last bytes and the done mark leave in the same pull.
    if (piece_ == pieces_.size()) {
      out.done = true;
      return out;
    }
    const http::BodyPiece& piece = pieces_[piece_];
    const uint64_t offset = piece.offset + sent_;
    // A piece of 300,000 bytes is fetched as 131,072, 131,072 and 37,856. The loop stopped at a
    // piece with bytes left, so the length is at least 1, as readRange requires.
    const uint64_t length = std::min<uint64_t>(kFetchBytes, piece.length - sent_);
    sent_ += length;
    fetching_ = true;
    // The job owns a reference to the stream, which keeps it alive if the connection lets go of it
    // during the fetch. shared_from_this needs the stream to be held by a shared_ptr, as serve
    // creates it.
    if (!shared_.fetchers.post(
            [self = shared_from_this(), offset, length] { self->fetch(offset, length); })) {
      logf("serve uploaded file failed name={}: fetch queue is full", quoteText(name_));
      fetching_ = false;
      failed_ = true;
      out.data.clear();  // the connection closes on the short body
      out.done = true;
    }
    return out;
  }

  void finish(const http::StreamEnd&) override {
    MutexLock lock(mutex_);
    // A fetch that takes the lock after this finds no callback to call.
    wake_ = nullptr;
    fetched_.clear();
  }

 private:
  // On a fetch thread.
  void fetch(uint64_t offset, uint64_t length) {
    // The time limit starts when the job runs, so waiting in the queue does not use it up.
    const Context ctx = Context().withDeadline(Context::Clock::now() + kFetchTimeout);
    // The read operation reports only success or failure, so the bytes leave the lambda through
    // this variable. The placeholder error is replaced as soon as the lambda runs.
    Result<std::string> bytes = fail("no fetch");
    auto read = shared_.database->read(ctx, [&](db::Executor& on) -> Result<void> {
      bytes = readRange(ctx, on, name_, offset, length);
      return bytes ? Result<void>() : fail(bytes.error());
    });
    std::function<void()> wake;
    {
      MutexLock lock(mutex_);
      fetching_ = false;
      if (read) {
        fetched_ = std::move(*bytes);
      } else {
        logf("serve uploaded file failed name={}: {}", quoteText(name_), read.error().message());
        failed_ = true;
      }
      // Copied under the lock but called after its release, because waking the connection can lead
      // to a pull, which takes the same mutex.
      wake = wake_;
    }
    if (wake)
      wake();
  }

  PostgresUploadStore::Shared& shared_;
  const std::string name_;
  const std::vector<http::BodyPiece> pieces_;

  Mutex mutex_;
  std::function<void()> wake_ GUARDED_BY(mutex_);
  std::string fetched_ GUARDED_BY(mutex_);    // bytes fetched and not yet pulled
  bool fetching_ GUARDED_BY(mutex_) = false;  // a fetch is queued or running
  bool failed_ GUARDED_BY(mutex_) = false;
  size_t piece_ GUARDED_BY(mutex_) = 0;       // the piece being sent
  bool textSent_ GUARDED_BY(mutex_) = false;  // its text is sent
  uint64_t sent_ GUARDED_BY(mutex_) = 0;      // bytes of its file range fetched or asked for
};

}  // namespace

PostgresUploadStore::PostgresUploadStore(std::unique_ptr<Shared> shared)
    : shared_(std::move(shared)) {}

// Defined here, where Shared is complete: unique_ptr cannot delete a type that the header only
// declares.
PostgresUploadStore::~PostgresUploadStore() = default;

Result<std::unique_ptr<PostgresUploadStore>> PostgresUploadStore::open(const Context& ctx,
                                                                       std::string_view dsn) {
  auto database = store::openPostgresDatabase(ctx, dsn, kConnections);
  if (!database)
    return wrapped(database.error(), "open upload store");
  auto created = (*database)->write(ctx, [&](db::Executor& tx) -> Result<void> {
    // The lock belongs to the transaction and is released when that ends, with no unlock
    // statement. An instance that waited here then finds the tables in place.
    if (auto locked = tx.query(ctx, "SELECT pg_advisory_xact_lock(?)", {kSchemaLockKey}); !locked)
      return fail(locked.error());
    return tx.execScript(ctx, kSchema);
  });
  if (!created)
    return wrapped(created.error(), "create upload tables");
  auto shared = std::make_unique<Shared>();
  shared->database = std::move(*database);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<PostgresUploadStore>(new PostgresUploadStore(std::move(shared)));
}

Result<void> PostgresUploadStore::keep(const Context& ctx, http::SpilledFile& content,
                                       std::string_view name) {
  // Borrows content by reference, which is enough because the reader is used only until write
  // returns.
  const ContentReader read = [&content](uint64_t offset, std::span<char> into) {
    return content.readAt(offset, into);
  };
  return shared_->database->write(ctx, [&](db::Executor& tx) {
    // The date column holds whole seconds, so the current time is rounded down: 10:00:00.9 is kept
    // as 10:00:00.
    return insertFile(ctx, tx, name, content.size(),
                      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                      read);
  });
}

void PostgresUploadStore::remove(const Context&, std::string_view name) {
  // The request may be failing for want of time: the removal gets time of its own.
  const Context ctx = Context().withDeadline(Context::Clock::now() + kRemoveTimeout);
  auto removed = shared_->database->write(ctx, [&](db::Executor& tx) -> Result<void> {
    auto deleted = tx.exec(ctx, "DELETE FROM upload_files WHERE name = ?", {std::string(name)});
    return deleted ? Result<void>() : fail(deleted.error());
  });
  // Removing an unknown name matches no rows and counts as success. A failure can only be logged,
  // as the method returns nothing.
  if (!removed)
    logf("remove upload failed name={}: {}", quoteText(name), removed.error().message());
}

http::Response PostgresUploadStore::serve(const http::Request& request, std::string_view name) {
  if (request.method != "HEAD" && request.method != "GET")
    return http::uploadMethodNotAllowed();
  if (!isPlainName(name))
    return http::notFoundText();
  // Filled by the lambda and used after the read has ended: only the file's row is fetched here,
  // and the content follows in separate reads, one per fetch.
  std::optional<StoredFile> stored;
  auto found = shared_->database->read(request.context, [&](db::Executor& on) -> Result<void> {
    auto file = findFile(request.context, on, name);
    if (!file)
      return fail(file.error());
    stored = std::move(*file);
    return {};
  });
  if (!found)
    return http::uploadServerError(name, found.error());
  if (!stored)
    return http::notFoundText();

  // Kept files never change: the size and date name this content for good.
  const http::ServedFile file{
      stored->size, stored->modified, stored->contentType,
      fmt::format("\"{:x}-{:x}\"", stored->modified.time_since_epoch().count(), stored->size)};
  auto answer = http::planFileAnswer(request, file);
  if (!answer)
    return http::uploadServerError(name, answer.error());
  // With no pieces there is nothing to stream, so the response goes out as planned, without
  // touching the chunks.
  if (answer->body.empty())
    return std::move(answer->response);
  answer->response.stream =
      std::make_shared<ChunkStream>(*shared_, std::string(name), std::move(answer->body));
  return std::move(answer->response);
}

Result<ImportOutcome> PostgresUploadStore::importFile(const Context& ctx, std::string_view name,
                                                      uint64_t size, sys_seconds modified,
                                                      const ContentReader& read) {
  bool present = false;
  auto written = shared_->database->write(ctx, [&](db::Executor& tx) -> Result<void> {
    // Set again on each run of the lambda, so that a value from an earlier run cannot decide the
    // outcome.
    present = false;
    auto existing = findFile(ctx, tx, name);
    if (!existing)
      return fail(existing.error());
    // Looking first spares reading the content of a file that is already kept. Two imports may
    // both find nothing here; the primary key then stops one of them in insertFile.
    if (*existing) {
      present = true;
      return {};
    }
    return insertFile(ctx, tx, name, size, modified, read);
  });
  if (!written && written.error().is(kUploadNameTaken))
    return ImportOutcome::kPresent;  // another import kept it meanwhile
  if (!written)
    return fail(written.error());
  return present ? ImportOutcome::kPresent : ImportOutcome::kCopied;
}

}  // namespace norvel::uploads
