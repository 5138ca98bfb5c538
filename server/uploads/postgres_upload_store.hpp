// Uploaded files kept in PostgreSQL, so that every instance on one database serves every file.
//
// A file is a row of upload_files (name, size, type, date) and its content rows of
// upload_chunks, kChunkBytes each, numbered from 0: a range of the file maps straight onto the
// rows that hold it, and each read is one short statement on a pooled connection. (Large objects
// would need a transaction, and so a connection, held open for as long as a slow client takes to
// read the file.) A file is written in one transaction, its row and every chunk, so a refused,
// failed or interrupted upload leaves nothing; the tables are created when the store is opened
// (the first use of UPLOAD_STORE=postgres), never by the migrations.
//
// Content is streamed both ways: kept from the multipart reader's temporary file a chunk at a
// time, served a few chunks per pull of the connection, each fetched on a thread of the store's
// own, so memory holds a few chunks whatever the file's size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "server/uploads/upload_store.hpp"

namespace norvel::uploads {

inline constexpr size_t kChunkBytes = 64 * 1024;

// Reads up to `into.size()` bytes of a file's content from an offset: how many, 0 at its end.
using ContentReader = std::function<Result<size_t>(uint64_t offset, std::span<char> into)>;

// What an import did with one file.
enum class ImportOutcome {
  kCopied,
  kPresent,  // a file of that name is kept already: nothing was written
};

// Thread-safe. Holds a pool of its own (apart from the store's, so that large files never hold
// the connections that messages need) and a thread per connection. It must outlive the answers
// it serves (the server that writes them).
class PostgresUploadStore final : public UploadStore {
 public:
  // Connects to `dsn` and creates the tables when missing (under an advisory lock, so that
  // instances starting together do not race). Errors: the database's, prefixed with the step.
  static Result<std::unique_ptr<PostgresUploadStore>> open(const Context& ctx,
                                                           std::string_view dsn);

  ~PostgresUploadStore() override;
  PostgresUploadStore(const PostgresUploadStore&) = delete;
  PostgresUploadStore& operator=(const PostgresUploadStore&) = delete;

  Result<void> keep(const Context& ctx, http::SpilledFile& content, std::string_view name) override;
  void remove(const Context& ctx, std::string_view name) override;
  http::Response serve(const http::Request& request, std::string_view name) override;

  // Keeps a file of `size` bytes read through `read` under `name` with the date `modified`,
  // unless a file of that name is kept already. Errors: the reader's (a file that shrank
  // included) or the database's.
  Result<ImportOutcome> importFile(const Context& ctx, std::string_view name, uint64_t size,
                                   std::chrono::sys_seconds modified, const ContentReader& read);

  struct Shared;

 private:
  explicit PostgresUploadStore(std::unique_ptr<Shared> shared);

  std::unique_ptr<Shared> shared_;
};

}  // namespace norvel::uploads
