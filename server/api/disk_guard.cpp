#include "server/api/disk_guard.hpp"

#include <sys/statvfs.h>

namespace norvel::api {

bool DiskGuard::hasRoomFor(uint64_t bytes) const {
  if (minFree_ == 0)
    return true;
  struct statvfs fs {};
  if (statvfs(dir_.c_str(), &fs) != 0)
    return true;
  // What an unprivileged writer may still use: the blocks kept for root do not count.
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return available >= bytes && available - bytes >= minFree_;
}

}  // namespace norvel::api
