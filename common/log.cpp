#include "common/log.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

namespace norvel {

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  const size_t prefixLength = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(prefixLength + message.size() + 1);
  line.append(prefix, prefixLength).append(message);
  if (!line.ends_with('\n'))
    line.push_back('\n');
  for (size_t written = 0; written < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0)
      return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace norvel
