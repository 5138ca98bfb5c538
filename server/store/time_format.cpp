/*
 * Converts timestamps to and from their column text by delegating to the shared RFC 3339
 * functions.
 */
#include "server/store/time_format.hpp"

#include "common/text.hpp"

namespace norvel::store {

std::string formatTime(Time time) {
  return formatRFC3339(time);
}

Result<Time> parseStoredTime(std::string_view text) {
  return parseRFC3339(trimSpace(text));
}

}  // namespace norvel::store
