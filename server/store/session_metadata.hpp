// The working folder and host name that an agent announces in the first message of a
// conversation ("CWD: /path" and "Hostname: name" lines), shown in the conversation list.
#pragma once

#include <string>
#include <string_view>

namespace norvel::store {

struct SessionMetadata {
  std::string folder;  // last segment of the announced working directory
  std::string hostname;
};

// Reads the "CWD:" and "Hostname:" lines (exact case, a later line wins) of a message text.
SessionMetadata extractSessionMetadata(std::string_view text);

// The last segment of a "/" or "\" separated path, ignoring trailing separators; a path made
// only of separators is returned as it is.
std::string lastPathSegment(std::string_view path);

}  // namespace norvel::store
