// Open event streams per account, within a cap: a stream holds a slot for as long as it lives.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/mutex.hpp"

namespace norvel::api {

// Thread-safe. Must outlive every slot it handed out.
class StreamSlots {
 public:
  // One stream's place; gives it back when destroyed. Move-only.
  class Slot {
   public:
    Slot(Slot&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

   private:
    friend class StreamSlots;
    Slot(StreamSlots* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    StreamSlots* owner_;
    std::string key_;
  };

  explicit StreamSlots(size_t perAccount) : perAccount_(perAccount) {}

  // A slot for one more stream of the account, or nullopt when it holds `perAccount` already.
  std::optional<Slot> acquire(std::string_view accountID);

 private:
  void release(const std::string& accountID);

  const size_t perAccount_;
  Mutex mutex_;
  std::unordered_map<std::string, size_t> open_ GUARDED_BY(mutex_);  // no zero counts
};

}  // namespace norvel::api
