// The context a request carries down to the store: cancellation, an optional deadline and a few
// typed values (the fiber that may suspend, for instance). Contexts are immutable values; deriving
// one never changes its parent.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.hpp"

namespace norvel {

// Identifies one value of a context; compared by address, so each key is a distinct object.
template <class T>
struct ContextKey {
  const char* name;
};

class Context;

// Cancels the context it was made with (and every context derived from it).
class Canceller {
 public:
  void cancel() const {
    if (flag_)
      flag_->store(true, std::memory_order_release);
  }

 private:
  friend class Context;
  explicit Canceller(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never cancelled, no deadline, no values.
  Context() = default;

  std::pair<Context, Canceller> withCancel() const {
    Context child = *this;
    child.cancel_ = std::make_shared<CancelNode>(cancel_);
    return {child,
            Canceller(std::shared_ptr<std::atomic<bool>>(child.cancel_, &child.cancel_->flag))};
  }

  Context withDeadline(Clock::time_point deadline) const {
    Context child = *this;
    if (!child.deadline_ || deadline < *child.deadline_)
      child.deadline_ = deadline;
    return child;
  }

  template <class T>
  Context withValue(const ContextKey<T>& key, T value) const {
    Context child = *this;
    child.values_ = std::make_shared<const ValueNode>(ValueNode{&key, std::move(value), values_});
    return child;
  }

  // The nearest value stored under `key`, or null.
  template <class T>
  const T* value(const ContextKey<T>& key) const {
    for (const ValueNode* node = values_.get(); node != nullptr; node = node->parent.get()) {
      if (node->key == &key)
        return std::any_cast<T>(&node->value);
    }
    return nullptr;
  }

  bool cancelled() const {
    for (const CancelNode* node = cancel_.get(); node != nullptr; node = node->parent.get()) {
      if (node->flag.load(std::memory_order_acquire))
        return true;
    }
    return false;
  }

  bool expired() const { return deadline_ && Clock::now() >= *deadline_; }
  bool done() const { return cancelled() || expired(); }
  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  struct CancelNode {
    explicit CancelNode(std::shared_ptr<CancelNode> parentNode) : parent(std::move(parentNode)) {}
    std::atomic<bool> flag{false};
    std::shared_ptr<CancelNode> parent;
  };
  struct ValueNode {
    const void* key;
    std::any value;
    std::shared_ptr<const ValueNode> parent;
  };

  std::shared_ptr<CancelNode> cancel_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<const ValueNode> values_;
};

// A context was cancelled, or its deadline passed, before the work it carries was done.
inline const Error kContextCanceled = Error::sentinel("context canceled");
inline const Error kDeadlineExceeded = Error::sentinel("context deadline exceeded");

// The context's error when it is done, or success.
inline Result<void> checkContext(const Context& ctx) {
  if (ctx.cancelled())
    return fail(kContextCanceled);
  if (ctx.expired())
    return fail(kDeadlineExceeded);
  return {};
}

}  // namespace norvel
