#include "server/realtime/event_queue.hpp"

#include <algorithm>
#include <utility>

namespace norvel::realtime {

EventQueue::EventQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

bool EventQueue::offer(std::shared_ptr<const Event> event) {
  std::function<void()> waker;
  {
    MutexLock lock(mutex_);
    if (count_ == capacity_)
      return false;
    // Most streams sit idle for long: their slots are made when the first event comes.
    if (!slots_)
      slots_ = std::make_unique<std::shared_ptr<const Event>[]>(capacity_);
    slots_[(head_ + count_) % capacity_] = std::move(event);
    ++count_;
    // Only the first event wakes: the reader takes everything it finds once woken.
    if (count_ == 1)
      waker = waker_;
  }
  if (waker)
    waker();
  return true;
}

std::optional<std::shared_ptr<const Event>> EventQueue::poll() {
  MutexLock lock(mutex_);
  if (count_ == 0)
    return std::nullopt;
  std::shared_ptr<const Event> event = std::move(slots_[head_]);
  head_ = (head_ + 1) % capacity_;
  --count_;
  return event;
}

size_t EventQueue::size() const {
  MutexLock lock(mutex_);
  return count_;
}

void EventQueue::setWaker(std::function<void()> waker) {
  MutexLock lock(mutex_);
  waker_ = std::move(waker);
}

}  // namespace norvel::realtime
