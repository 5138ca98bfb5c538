// The client's settings and credentials: a global server URL, saved login profiles keyed by
// account ID, the active profile's name, and the read sessions that let message commands name a
// message by the number it was shown under.
//
// The top-level token, master, read sessions and last-read conversation are the working copy of
// the active profile: loading copies the profile into them, saving copies them back. A file with
// only top-level values and no profiles is used as a single account.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace norvel::config {

struct ReadSession {
  std::string ConversationID;
  std::string Username;
  std::map<int64_t, std::string> IndexToMessage;  // display index -> message ID
  std::string LastReadMessage;
};

using ReadSessions = std::map<std::string, ReadSession>;  // by conversation ID

struct Profile {
  std::string Username;
  std::string ServerURL;
  std::string Token;
  std::string Master;
  std::string LastReadConversationID;
  config::ReadSessions ReadSessions;
};

struct Config {
  std::string ServerURL;
  std::string Token;
  std::string Master;
  std::string ActiveProfile;
  std::map<std::string, Profile> Profiles;
  std::string LastReadConversationID;
  config::ReadSessions ReadSessions;
  std::string ActiveProfileServerURL;  // filled in on load, never stored
};

// The server URL compiled in as the default.
std::string_view DefaultServerURL();

// The configuration with nothing in it but the default server URL.
Config defaultConfig();

// The server URL in effect: the active profile's, else the global one.
std::string ActiveServerURL(const Config& config);

// Checks and normalises a server URL: a blank one becomes the default; the scheme must be http or
// https (written in lower case) and a host is required; one trailing "/" is removed.
Result<std::string> normalizeServerURL(std::string_view text);

// Trims and tidies everything loaded, and loads the active profile into the working copy.
Result<void> normalizeLoaded(Config& config);

// Writes the working copy back into the active profile, then normalises.
Result<void> prepareForSave(Config& config);

}  // namespace norvel::config
