// One live event and the bounded queue that carries events from publishers to one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/mutex.hpp"

namespace norvel::realtime {

// What a stream forwards: the event name ("message.new") and its data.
struct Event {
  std::string type;
  // The data as compact JSON text, escaped the way every answer is; empty means null.
  std::string data;
  // Its place in the order of delivery, set by the hub (0 until then).
  uint64_t id = 0;
  // Whether `data` holds a line break, which no event stream can frame: looked for once, by the
  // hub, rather than by every stream the event goes to.
  bool dataHasLineBreak = false;
};

// A first-in-first-out queue of at most `capacity` events, filled by any number of publisher
// threads and emptied by one reader (the stream). Nothing in it ever waits: a publisher offering
// to a full queue loses its event for this queue only. Thread-safe.
class EventQueue {
 public:
  // A capacity of 0 counts as 1.
  explicit EventQueue(size_t capacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Appends the event, or discards it and returns false when `capacity` events are waiting.
  // Calls the waker (outside the queue's lock) when the event went into an empty queue: a reader
  // that drains the queue with `poll` until it is empty never misses an event.
  bool offer(std::shared_ptr<const Event> event);

  // The oldest waiting event, taken out of the queue; nullopt when it is empty.
  std::optional<std::shared_ptr<const Event>> poll();

  size_t size() const;
  size_t capacity() const { return capacity_; }

  // The reader's wake-up call; may be replaced at any time (an empty function stops waking).
  void setWaker(std::function<void()> waker);

 private:
  const size_t capacity_;
  mutable Mutex mutex_;
  // A ring of `capacity_` slots, made by the first offer.
  std::unique_ptr<std::shared_ptr<const Event>[]> slots_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;
  size_t count_ GUARDED_BY(mutex_) = 0;
  std::function<void()> waker_ GUARDED_BY(mutex_);
};

}  // namespace norvel::realtime
