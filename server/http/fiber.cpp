#include "server/http/fiber.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/stack_context.hpp>
#include <condition_variable>

// GCC names the sanitizer it builds with in a macro; Clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define NORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVEL_THREAD_SANITIZER 1
#endif
#endif

#if defined(NORVEL_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(NORVEL_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace norvel::http {

namespace bctx = boost::context;

namespace {

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// AddressSanitizer must be told when the stack changes under it, or it reports errors that
// are not there (an exception thrown on a fiber, say).
void startSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] size_t size) {
#if defined(NORVEL_ADDRESS_SANITIZER)
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void finishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] size_t* size) {
#if defined(NORVEL_ADDRESS_SANITIZER)
  __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

// ThreadSanitizer keeps a shadow state per stack of execution: each fiber gets its own, and
// every switch names the one that runs next.
void* makeThreadSanitizerFiber() {
#if defined(NORVEL_THREAD_SANITIZER)
  return __tsan_create_fiber(0);
#else
  return nullptr;
#endif
}

void* currentThreadSanitizerFiber() {
#if defined(NORVEL_THREAD_SANITIZER)
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

void switchThreadSanitizerFiber([[maybe_unused]] void* fiber) {
#if defined(NORVEL_THREAD_SANITIZER)
  __tsan_switch_to_fiber(fiber, 0);
#endif
}

void destroyThreadSanitizerFiber([[maybe_unused]] void* fiber) {
#if defined(NORVEL_THREAD_SANITIZER)
  if (fiber != nullptr)
    __tsan_destroy_fiber(fiber);
#endif
}

// Hands a finished fiber's stack back to its pool.
struct StackGiver {
  FiberStacks* stacks;
  bctx::stack_context allocate() { return {}; }  // never called: stacks are preallocated
  void deallocate(bctx::stack_context& context) noexcept {
    const size_t mapped = context.size + pageSize();
    stacks->give({static_cast<char*>(context.sp) - mapped, mapped});
  }
};

}  // namespace

size_t FiberStacks::Stack::usable() const {
  return mapped - pageSize();
}

FiberStacks::FiberStacks(size_t stackBytes, size_t keep)
    : stackBytes_((stackBytes + pageSize() - 1) / pageSize() * pageSize()), keep_(keep) {}

FiberStacks::~FiberStacks() {
  for (const Stack& stack : free_)
    munmap(stack.base, stack.mapped);
}

FiberStacks::Stack FiberStacks::take() {
  {
    MutexLock lock(mutex_);
    if (!free_.empty()) {
      Stack stack = free_.back();
      free_.pop_back();
      return stack;
    }
  }
  const size_t mapped = stackBytes_ + pageSize();
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED)
    return {};
  // The lowest page stays inaccessible: an overflowing handler faults instead of writing over
  // whatever lies below.
  if (mprotect(base, pageSize(), PROT_NONE) != 0) {
    munmap(base, mapped);
    return {};
  }
  return {base, mapped};
}

void FiberStacks::give(Stack stack) {
  {
    MutexLock lock(mutex_);
    if (free_.size() < keep_) {
      free_.push_back(stack);
      return;
    }
  }
  munmap(stack.base, stack.mapped);
}

// What the resume function and the fiber share: whichever of resumption and teardown comes
// second sees what the first did.
struct Fiber::Wakeup {
  // Set before the resume function is handed out, never changed after.
  std::function<void()> onResumed;

  Mutex mutex;
  std::condition_variable firedSignal;
  bool fired GUARDED_BY(mutex) = false;
  // The fiber is being torn down: nobody waits on its connection.
  bool detached GUARDED_BY(mutex) = false;

  void fire() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (fired)
      return;
    fired = true;
    // Called under the lock, so teardown never races a late resumption into its connection.
    if (!detached && onResumed)
      onResumed();
    firedSignal.notify_all();
  }
};

// Resumes the fiber when called, or when its last copy is dropped uncalled (work refused and
// discarded somewhere), so a waiting fiber is never left behind.
struct Fiber::ResumeToken {
  explicit ResumeToken(std::shared_ptr<Wakeup> wakeup) : wakeup(std::move(wakeup)) {}
  ~ResumeToken() { wakeup->fire(); }
  ResumeToken(const ResumeToken&) = delete;
  ResumeToken& operator=(const ResumeToken&) = delete;

  std::shared_ptr<Wakeup> wakeup;
};

struct Fiber::Impl {
  bctx::fiber fiber;   // the body, while it is not running
  bctx::fiber caller;  // whoever resumed the body, while it runs
  const void* stackBottom = nullptr;
  size_t stackSize = 0;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
  void* callerFakeStack = nullptr;
  void* fiberFakeStack = nullptr;
  void* sanitizerFiber = makeThreadSanitizerFiber();
  void* sanitizerCaller = nullptr;
  ~Impl() { destroyThreadSanitizerFiber(sanitizerFiber); }
};

Result<std::shared_ptr<Fiber>> Fiber::make(FiberStacks& stacks, std::function<void()> body) {
  FiberStacks::Stack stack = stacks.take();
  if (stack.base == nullptr)
    return fail("out of memory for a fiber stack");
  return std::shared_ptr<Fiber>(new Fiber(stacks, stack, std::move(body)));
}

Fiber::Fiber(FiberStacks& stacks, FiberStacks::Stack stack, std::function<void()> body)
    : stacks_(stacks), impl_(std::make_unique<Impl>()), body_(std::move(body)) {
  bctx::stack_context context;
  context.sp = stack.top();
  context.size = stack.usable();
  impl_->stackBottom = static_cast<char*>(stack.top()) - stack.usable();
  impl_->stackSize = stack.usable();
  impl_->fiber =
      bctx::fiber(std::allocator_arg, bctx::preallocated(context.sp, context.size, context),
                  StackGiver{&stacks_}, [this](bctx::fiber&& caller) {
                    finishSwitch(nullptr, &impl_->callerBottom, &impl_->callerSize);
                    impl_->caller = std::move(caller);
                    body_();
                    state_ = State::kFinished;
                    // The fiber ends here: its fake stack (if any) goes with it.
                    startSwitch(nullptr, impl_->callerBottom, impl_->callerSize);
                    switchThreadSanitizerFiber(impl_->sanitizerCaller);
                    return std::move(impl_->caller);
                  });
}

Fiber::~Fiber() {
  if (state_ == State::kReady || state_ == State::kFinished)
    return;
  // Torn down while suspended (the server is stopping): wait for the work it handed out, which
  // always ends, then let the body run to its end without suspending again, so nothing it
  // handed out is left pointing into a freed stack.
  draining_ = true;
  if (state_ == State::kWaiting && wakeup_) {
    MutexLock lock(wakeup_->mutex);
    wakeup_->detached = true;
    while (!wakeup_->fired)
      lock.wait(wakeup_->firedSignal);
  }
  while (state_ != State::kFinished)
    resume();
}

Fiber::State Fiber::resume() {
  thread_ = std::this_thread::get_id();
  state_ = State::kRunning;
  impl_->sanitizerCaller = currentThreadSanitizerFiber();
  startSwitch(&impl_->callerFakeStack, impl_->stackBottom, impl_->stackSize);
  switchThreadSanitizerFiber(impl_->sanitizerFiber);
  impl_->fiber = std::move(impl_->fiber).resume();
  finishSwitch(impl_->callerFakeStack, nullptr, nullptr);
  return state_;
}

void Fiber::switchOut(State state) {
  state_ = state;
  startSwitch(&impl_->fiberFakeStack, impl_->callerBottom, impl_->callerSize);
  switchThreadSanitizerFiber(impl_->sanitizerCaller);
  impl_->caller = std::move(impl_->caller).resume();
  finishSwitch(impl_->fiberFakeStack, &impl_->callerBottom, &impl_->callerSize);
}

bool Fiber::runningHere() const {
  return state_ == State::kRunning && !draining_ && thread_ == std::this_thread::get_id();
}

bool Fiber::suspend(const std::function<void(std::function<void()> resume)>& start) {
  if (!runningHere())
    return false;
  wakeup_ = std::make_shared<Wakeup>();
  start_ = &start;
  switchOut(State::kWaiting);
  start_ = nullptr;
  wakeup_.reset();
  return true;
}

void Fiber::startWaiting(std::function<void()> onResumed) {
  const auto* start = std::exchange(start_, nullptr);
  wakeup_->onResumed = std::move(onResumed);
  auto token = std::make_shared<ResumeToken>(wakeup_);
  (*start)([token] { token->wakeup->fire(); });
}

}  // namespace norvel::http
