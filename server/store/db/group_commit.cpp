#include "server/store/db/group_commit.hpp"

#include <pthread.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/suspension.hpp"

namespace norvel::store::db {

// One queued operation. It lives in the frame of the caller of `run`, which waits until `done`
// is called (or dropped), so the writer never touches it after answering.
struct GroupCommitWriter::Job {
  const Operation* op;
  Context ctx;
  std::optional<Result<void>> outcome;
  std::function<void()> done;

  void answer(Result<void> result) {
    auto wake = std::move(done);
    outcome = std::move(result);
    if (wake)
      wake();
  }
};

namespace {

// The savepoint every operation of a batch runs under; operations may nest their own inside it.
constexpr std::string_view kSavepoint = "SAVEPOINT batch_operation";
constexpr std::string_view kRelease = "RELEASE batch_operation";
constexpr std::string_view kRollbackTo = "ROLLBACK TO batch_operation";

}  // namespace

GroupCommitWriter::GroupCommitWriter(std::unique_ptr<Connection> connection,
                                     GroupCommitOptions options)
    : connection_(std::move(connection)),
      options_(options),
      batchSizes_({kWriteBatchBounds.begin(), kWriteBatchBounds.end()}) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "sqlite-writer");
    loop();
  });
  expirer_ = std::thread([this] { expireLoop(); });
}

GroupCommitWriter::~GroupCommitWriter() {
  close();
  thread_.join();
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  expirer_.join();
}

void GroupCommitWriter::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

size_t GroupCommitWriter::queued() {
  MutexLock lock(mutex_);
  return queue_.size();
}

Result<void> GroupCommitWriter::run(const Context& ctx, const Operation& op) {
  if (auto ok = checkContext(ctx); !ok)
    return ok;
  Job job{&op, ctx, std::nullopt, {}};
  awaitHandOver(ctx, [&](std::function<void()> done) {
    bool wakeExpirer = false;
    {
      MutexLock lock(mutex_);
      if (closed_) {
        job.outcome = fail("database is closed");
        return;
      }
      if (queue_.size() >= options_.maxQueued) {
        job.outcome = fail("sqlite writer queue is full");
        return;
      }
      job.done = std::move(done);
      wakeExpirer = expiry_.needsWake(job.ctx);
      queue_.push_back(&job);
    }
    ready_.notify_one();
    if (wakeExpirer)
      queueChanged_.notify_one();
  });
  return job.outcome ? std::move(*job.outcome) : fail("database is closed");
}

void GroupCommitWriter::loop() {
  for (;;) {
    Batch batch;
    {
      MutexLock lock(mutex_);
      while (!closed_ && queue_.empty())
        lock.wait(ready_);
      if (queue_.empty())
        return;
      while (!queue_.empty() && batch.size() < options_.maxBatch) {
        batch.push_back(queue_.front());
        queue_.pop_front();
      }
    }
    runBatch(std::move(batch));
  }
}

void GroupCommitWriter::expireLoop() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    expiry_.wait(lock, queueChanged_, queue_,
                 [](const Job* job) -> const Context& { return job->ctx; });
    // Answered under the lock: a job leaves the queue and is answered in one step, so the
    // writer never takes one that is answered (answering only wakes its caller).
    for (auto it = queue_.begin(); it != queue_.end();) {
      Job* job = *it;
      if (auto ok = checkContext(job->ctx); !ok) {
        it = queue_.erase(it);
        job->answer(fail(ok.error()));
      } else {
        ++it;
      }
    }
  }
}

void GroupCommitWriter::runBatch(Batch batch) {
  // Batch-level statements are the writer's own: no request's deadline may interrupt them.
  const Context background;
  Executor writer(*connection_);
  std::erase_if(batch, [](Job* job) {
    if (auto ok = checkContext(job->ctx); !ok) {
      job->answer(fail(ok.error()));
      return true;
    }
    return false;
  });
  if (batch.empty())
    return;
  batchSizes_.observe(static_cast<double>(batch.size()));
  // A transaction left open by a failure the database did not end is ended before the next.
  if (!connection_->healthy())
    (void)writer.exec(background, "ROLLBACK");
  if (auto ok = writer.exec(background, connection_->beginStatement()); !ok) {
    for (Job* job : batch)
      job->answer(wrapped(ok.error(), "begin batch"));
    return;
  }

  // Outcomes of the operations that ran, in batch order; answered once the batch is decided.
  std::vector<std::pair<Job*, Result<void>>> ran;
  ran.reserve(batch.size());
  while (!batch.empty()) {
    Job* job = batch.front();
    batch.pop_front();
    std::optional<Error> broken;
    Result<void> outcome = fail("operation did not run");
    if (auto ok = writer.exec(background, kSavepoint); !ok) {
      broken = ok.error();
      outcome = wrapped(ok.error(), "savepoint");
    } else if (outcome = (*job->op)(writer); outcome) {
      if (auto released = writer.exec(background, kRelease); !released) {
        broken = released.error();
        outcome = wrapped(released.error(), "release savepoint");
      }
    } else if (auto undone = writer.exec(background, kRollbackTo); !undone) {
      broken = undone.error();  // the operation's failure ended the whole transaction
    } else {
      (void)writer.exec(background, kRelease);
    }
    if (!broken) {
      ran.emplace_back(job, std::move(outcome));
      continue;
    }
    // Nothing of this transaction is kept: the operation that broke it fails with its own
    // error; every other one goes back to the front of the queue, in order, to run again.
    (void)writer.exec(background, "ROLLBACK");
    job->answer(std::move(outcome));
    {
      MutexLock lock(mutex_);
      for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        queue_.push_front(*it);
      for (auto it = ran.rbegin(); it != ran.rend(); ++it)
        queue_.push_front(it->first);
    }
    return;
  }

  if (auto committed = writer.exec(background, "COMMIT"); !committed) {
    (void)writer.exec(background, "ROLLBACK");
    for (auto& [job, outcome] : ran)
      job->answer(outcome ? Result<void>(wrapped(committed.error(), "commit batch")) : outcome);
    return;
  }
  for (auto& [job, outcome] : ran)
    job->answer(std::move(outcome));
}

}  // namespace norvel::store::db
