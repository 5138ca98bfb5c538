// Keeps uploads from filling the disk: the upload directory's file system must keep `minFree`
// bytes free after what an upload would add. A full disk would take the database with it.
#pragma once

#include <cstdint>
#include <string>

namespace norvel::api {

// Thread-safe (immutable); each question asks the file system anew.
class DiskGuard {
 public:
  // `minFree` 0: the guard is off and every question is answered yes.
  DiskGuard(std::string dir, uint64_t minFree) : dir_(std::move(dir)), minFree_(minFree) {}

  // Whether `bytes` more would leave at least `minFree` free. When the file system cannot be
  // asked, yes: the write itself then fails or succeeds on its own.
  bool hasRoomFor(uint64_t bytes) const;

 private:
  std::string dir_;
  uint64_t minFree_;
};

}  // namespace norvel::api
