#include "common/suspension.hpp"

#include <condition_variable>

#include "common/mutex.hpp"

namespace norvel {

namespace {

// A blocked caller's wait: released when the done function is called or its last copy dropped.
class BlockingWait {
 public:
  void release() {
    MutexLock lock(mutex_);
    released_ = true;
    signal_.notify_all();
  }
  void wait() {
    MutexLock lock(mutex_);
    while (!released_)
      lock.wait(signal_);
  }

 private:
  Mutex mutex_;
  std::condition_variable signal_;
  bool released_ GUARDED_BY(mutex_) = false;
};

class ReleaseOnDrop {
 public:
  explicit ReleaseOnDrop(std::shared_ptr<BlockingWait> wait) : wait_(std::move(wait)) {}
  ~ReleaseOnDrop() { wait_->release(); }
  ReleaseOnDrop(const ReleaseOnDrop&) = delete;
  ReleaseOnDrop& operator=(const ReleaseOnDrop&) = delete;
  void release() const { wait_->release(); }

 private:
  std::shared_ptr<BlockingWait> wait_;
};

}  // namespace

void awaitHandOver(const Context& ctx,
                   const std::function<void(std::function<void()> done)>& handOver) {
  if (auto suspender = suspenderOf(ctx); suspender && suspender->isCurrent()) {
    // A suspended fiber must not keep itself alive: whoever runs it decides when it ends.
    Suspender& self = *suspender;
    suspender.reset();
    if (self.suspend(handOver))
      return;
  }
  auto wait = std::make_shared<BlockingWait>();
  {
    auto token = std::make_shared<ReleaseOnDrop>(wait);
    handOver([token] { token->release(); });
  }
  wait->wait();
}

}  // namespace norvel
