#include "cli/config/config.hpp"
#include "cli/url/server_url.hpp"
#include "common/quote.hpp"
#include "common/text.hpp"

namespace norvel::config {

namespace {

void normalizeReadSessions(ReadSessions& sessions) {
  ReadSessions normalized;
  for (auto& [key, session] : sessions) {
    std::string id = trimmed(key);
    if (id.empty())
      continue;
    session.conversationID = trimmed(session.conversationID);
    session.username = trimmed(session.username);
    session.lastReadMessage = trimmed(session.lastReadMessage);
    if (session.conversationID.empty())
      session.conversationID = id;
    normalized.insert_or_assign(std::move(id), std::move(session));
  }
  sessions = std::move(normalized);
}

std::string normalizeLastReadConversationID(std::string_view id, const ReadSessions& sessions) {
  std::string key = trimmed(id);
  return sessions.contains(key) ? key : std::string();
}

Result<void> normalizeProfile(const std::string& name, Profile& profile) {
  auto url = normalizeServerURL(profile.serverURL);
  if (!url)
    return fail(url.error());
  profile.serverURL = std::move(*url);
  profile.username = trimmed(profile.username);
  if (profile.username.empty())
    profile.username = name;
  profile.token = trimmed(profile.token);
  profile.master = trimmed(profile.master);
  normalizeReadSessions(profile.readSessions);
  profile.lastReadConversationID =
      normalizeLastReadConversationID(profile.lastReadConversationID, profile.readSessions);
  return {};
}

}  // namespace

std::string_view defaultServerURL() {
  return NORVEL_DEFAULT_SERVER_URL;
}

Config defaultConfig() {
  Config config;
  config.serverURL = std::string(defaultServerURL());
  return config;
}

std::string activeServerURL(const Config& config) {
  if (!trimSpace(config.activeProfileServerURL).empty())
    return config.activeProfileServerURL;
  if (config.activeProfile.empty())
    return config.serverURL;
  const auto found = config.profiles.find(config.activeProfile);
  if (found != config.profiles.end() && !trimSpace(found->second.serverURL).empty()) {
    return found->second.serverURL;
  }
  return config.serverURL;
}

Result<std::string> normalizeServerURL(std::string_view text) {
  std::string_view value = trimSpace(text);
  if (value.empty())
    value = defaultServerURL();
  auto url = parseServerURL(value, "server_url", "invalid server_url");
  if (!url)
    return fail(url.error());
  std::string normalized = url->origin() + url->path;
  if (url->query)
    normalized += "?" + *url->query;
  if (url->fragment)
    normalized += "#" + *url->fragment;
  return normalized;
}

void loadWorkingCopy(Config& config, const Profile& profile) {
  config.activeProfileServerURL = profile.serverURL;
  config.token = profile.token;
  config.master = profile.master;
  config.readSessions = profile.readSessions;
  config.lastReadConversationID = profile.lastReadConversationID;
}

Profile workingCopyProfile(const Config& config, std::string serverURL) {
  return Profile{.username = config.activeProfile,
                 .serverURL = std::move(serverURL),
                 .token = config.token,
                 .master = config.master,
                 .lastReadConversationID = config.lastReadConversationID,
                 .readSessions = config.readSessions};
}

Result<void> normalizeLoaded(Config& config) {
  auto url = normalizeServerURL(config.serverURL);
  if (!url)
    return fail(url.error());
  config.serverURL = std::move(*url);
  config.token = trimmed(config.token);
  config.master = trimmed(config.master);
  config.activeProfile = trimmed(config.activeProfile);
  config.lastReadConversationID = trimmed(config.lastReadConversationID);
  normalizeReadSessions(config.readSessions);
  config.lastReadConversationID =
      normalizeLastReadConversationID(config.lastReadConversationID, config.readSessions);

  std::map<std::string, Profile> profiles;
  for (auto& [key, profile] : config.profiles) {
    std::string name = trimmed(key);
    if (name.empty())
      continue;
    if (auto normalized = normalizeProfile(name, profile); !normalized) {
      return wrapped(normalized.error(), "invalid profile " + quoteText(name));
    }
    profiles.insert_or_assign(std::move(name), std::move(profile));
  }
  config.profiles = std::move(profiles);

  if (config.activeProfile.empty()) {
    config.activeProfileServerURL.clear();
    return {};
  }
  const auto active = config.profiles.find(config.activeProfile);
  if (active == config.profiles.end()) {
    // A stale name: the top-level values stay in use as a single account.
    config.activeProfile.clear();
    config.activeProfileServerURL.clear();
    return {};
  }
  // The profile was normalised above: its last-read conversation is one of its read sessions.
  loadWorkingCopy(config, active->second);
  return {};
}

Result<void> prepareForSave(Config& config) {
  config.activeProfile = trimmed(config.activeProfile);
  if (!config.activeProfile.empty()) {
    std::string serverURL = config.serverURL;
    if (!trimSpace(config.activeProfileServerURL).empty()) {
      auto url = normalizeServerURL(config.activeProfileServerURL);
      if (!url)
        return fail(url.error());
      serverURL = std::move(*url);
    }
    config.profiles.insert_or_assign(config.activeProfile,
                                     workingCopyProfile(config, std::move(serverURL)));
  }
  return normalizeLoaded(config);
}

}  // namespace norvel::config
