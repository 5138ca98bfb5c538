#include "cli/api/random_hex.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "common/file.hpp"

namespace norvel::api {

Result<std::string> randomHex(size_t byteCount) {
  std::vector<unsigned char> bytes(byteCount);
  size_t filled = 0;
  while (filled < byteCount) {
    const ssize_t n = ::getrandom(bytes.data() + filled, byteCount - filled, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return fail(errnoText(errno));
    filled += static_cast<size_t>(n);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * byteCount);
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace norvel::api
