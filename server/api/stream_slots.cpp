/*
 * Counts open streams per account: acquire() adds one under the mutex and hands out a Slot, whose
 * destructor takes it back through release().
 */
#include "server/api/stream_slots.hpp"

namespace norvel::api {

StreamSlots::Slot::~Slot() {
  // Null after a move, so each place is given back once.
  if (owner_ != nullptr)
    owner_->release(key_);
}

StreamSlots::Slot& StreamSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (owner_ != nullptr)
      owner_->release(key_);
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

std::optional<StreamSlots::Slot> StreamSlots::acquire(std::string_view accountID) {
  MutexLock lock(mutex_);
  size_t& open = open_[std::string(accountID)];
  if (open >= perAccount_) {
    // With a cap of zero, the lookup above has just made a zero count.
    if (open == 0)
      open_.erase(std::string(accountID));
    return std::nullopt;
  }
  ++open;
  return Slot(this, std::string(accountID));
}

void StreamSlots::release(const std::string& accountID) {
  MutexLock lock(mutex_);
  auto found = open_.find(accountID);
  if (found != open_.end() && --found->second == 0)
    open_.erase(found);
}

}  // namespace norvel::api
