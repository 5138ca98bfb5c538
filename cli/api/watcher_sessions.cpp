#include "cli/api/watcher_sessions.hpp"

#include "cli/api/errors.hpp"
#include "cli/api/random_hex.hpp"
#include "common/text.hpp"

namespace norvel::api {

Result<std::string> newWatcherSessionID() {
  auto id = randomHex(16);
  if (!id)
    return wrapped(id.error(), "generate watcher session id");
  return id;
}

bool isWatcherSessionNotFound(const Error& error) {
  const auto* refusal = error.as<APIError>();
  return refusal != nullptr && refusal->statusCode == 404 &&
         equalFoldASCII(trimSpace(refusal->message), "watcher session not found");
}

}  // namespace norvel::api
