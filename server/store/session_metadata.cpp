/*
 * Scans a message text line by line for two prefixes and keeps what follows each, then cuts the
 * folder out of the directory once the scan has ended.
 */
#include "server/store/session_metadata.hpp"

#include "common/text.hpp"

namespace norvel::store {

namespace {

constexpr std::string_view kWorkingDirectoryPrefix = "CWD:";
constexpr std::string_view kHostnamePrefix = "Hostname:";
constexpr std::string_view kSeparators = "/\\";

}  // namespace

SessionMetadata extractSessionMetadata(std::string_view text) {
  std::string workingDirectory;
  SessionMetadata metadata;
  for (const std::string& rawLine : split(text, "\n")) {
    // Trimming before the prefix test lets an indented line match too.
    const std::string_view line = trimSpace(rawLine);
    if (line.starts_with(kWorkingDirectoryPrefix)) {
      // A bare prefix stores an empty string, which discards an earlier directory and leaves the
      // folder empty.
      workingDirectory = trimmed(line.substr(kWorkingDirectoryPrefix.size()));
    } else if (line.starts_with(kHostnamePrefix)) {
      metadata.hostname = trimmed(line.substr(kHostnamePrefix.size()));
    }
  }
  metadata.folder = lastPathSegment(workingDirectory);
  return metadata;
}

std::string lastPathSegment(std::string_view path) {
  const std::string_view value = trimSpace(path);
  if (value.empty())
    return {};
  // For "/srv/app/", end is 7, rest is "/srv/app", its last separator is at 4, and "app" is
  // returned.
  const size_t end = value.find_last_not_of(kSeparators);
  if (end == std::string_view::npos)
    return std::string(value);
  const std::string_view rest = value.substr(0, end + 1);
  const size_t separator = rest.find_last_of(kSeparators);
  return std::string(separator == std::string_view::npos ? rest : rest.substr(separator + 1));
}

}  // namespace norvel::store
