// The one thread that writes to a SQLite database, and the group commit that takes writes past
// the disk's rate of durable commits. Write operations queue; the thread takes all that have
// queued (up to a batch), opens one transaction, runs each operation under a savepoint of its
// own and commits once. An operation that fails rolls back to its savepoint and fails alone; its
// neighbours commit. Every caller is answered after the commit that holds its write (or decides
// that it failed), never before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <thread>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/histogram.hpp"
#include "common/mutex.hpp"
#include "common/queue_deadlines.hpp"
#include "server/store/db/connection.hpp"
#include "server/store/db/database.hpp"
#include "server/store/load.hpp"

namespace norvel::store::db {

struct GroupCommitOptions {
  size_t maxQueued = 4096;  // operations waiting beyond this are refused at once
  size_t maxBatch = 512;    // operations in one transaction at most
};

// Owns the connection and the thread. Thread-safe.
class GroupCommitWriter {
 public:
  GroupCommitWriter(std::unique_ptr<Connection> connection, GroupCommitOptions options);
  // Runs what is queued, then stops the thread and closes the connection.
  ~GroupCommitWriter();
  GroupCommitWriter(const GroupCommitWriter&) = delete;
  GroupCommitWriter& operator=(const GroupCommitWriter&) = delete;

  // Runs `op` on the writer thread inside the next batch and returns after the batch committed.
  // An operation whose context is done before its turn does not run, and its caller is answered
  // then, not when the writer is free (a disk that stalls a commit holds only that batch). When an
  // operation breaks the whole transaction (SQLite rolls back everything on an interrupted write,
  // for instance), its error is its own and the batch's other operations run again in the next
  // batch. Errors: the operation's own; the context's; "sqlite writer queue is full"; "database is
  // closed"; "begin batch: ..." and "commit batch: ..." from the database.
  Result<void> run(const Context& ctx, const Operation& op);

  // Refuses further operations; queued ones still run.
  void close();

  // Operations waiting for their batch (not the one running).
  size_t queued();

  // How many operations each batch ran (after those whose context was done were dropped), in
  // buckets of kWriteBatchBounds.
  const Histogram& batchSizes() const { return batchSizes_; }

 private:
  struct Job;
  using Batch = std::deque<Job*>;

  void loop() EXCLUDES(mutex_);
  void runBatch(Batch batch) EXCLUDES(mutex_);
  // Answers queued operations whose context is done, at their deadline.
  void expireLoop() EXCLUDES(mutex_);

  std::unique_ptr<Connection> connection_;  // used by the writer thread alone
  const GroupCommitOptions options_;
  Histogram batchSizes_;  // thread-safe
  // Started by the constructor once every member exists, joined by the destructor.
  std::thread thread_;
  std::thread expirer_;

  Mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable queueChanged_;  // wakes the expiring thread
  std::deque<Job*> queue_ GUARDED_BY(mutex_);
  ExpiryWatch expiry_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;  // the expiring thread ends
};

}  // namespace norvel::store::db
