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
  std::string conversationID;
  std::string username;
  std::map<int64_t, std::string> indexToMessage;  // display index -> message ID
  std::string lastReadMessage;
};

using ReadSessions = std::map<std::string, ReadSession>;  // by conversation ID

struct Profile {
  std::string username;
  std::string serverURL;
  std::string token;
  std::string master;
  std::string lastReadConversationID;
  config::ReadSessions readSessions;
};

struct Config {
  std::string serverURL;
  std::string token;
  std::string master;
  std::string activeProfile;
  std::map<std::string, Profile> profiles;
  std::string lastReadConversationID;
  config::ReadSessions readSessions;
  std::string activeProfileServerURL;  // filled in on load, never stored
};

// The server URL compiled in as the default.
std::string_view defaultServerURL();

// The configuration with nothing in it but the default server URL.
Config defaultConfig();

// The server URL in effect: the active profile's, else the global one.
std::string activeServerURL(const Config& config);

// Checks and normalises a server URL: a blank one becomes the default; the scheme must be http or
// https (written in lower case) and a host is required; one trailing "/" is removed.
Result<std::string> normalizeServerURL(std::string_view text);

// Makes the profile the working copy: its token, master, read sessions and last-read
// conversation go to the top level, its server URL to activeProfileServerURL. The caller names
// the active profile.
void loadWorkingCopy(Config& config, const Profile& profile);

// The active profile as the working copy has it, named `config.activeProfile`.
Profile workingCopyProfile(const Config& config, std::string serverURL);

// Trims and tidies everything loaded, and loads the active profile into the working copy.
Result<void> normalizeLoaded(Config& config);

// Writes the working copy back into the active profile, then normalises.
Result<void> prepareForSave(Config& config);

}  // namespace norvel::config
