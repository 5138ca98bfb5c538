// What the API counts of its own doings for the metrics listener: bumped with a relaxed atomic add
// on the request's thread, read at a scrape. Never anything about who asked.
#pragma once

#include <atomic>
#include <cstdint>

namespace norvel::api {

// Thread-safe.
struct Counters {
  std::atomic<uint64_t> loginsSlowed{0};  // logins answered late (login_throttle.hpp)
  std::atomic<uint64_t> uploadBytes{0};   // bytes of uploaded files stored, attachments included
};

}  // namespace norvel::api
