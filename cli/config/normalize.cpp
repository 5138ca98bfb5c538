#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "cli/config/config.hpp"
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
    session.ConversationID = trimmed(session.ConversationID);
    session.Username = trimmed(session.Username);
    session.LastReadMessage = trimmed(session.LastReadMessage);
    if (session.ConversationID.empty())
      session.ConversationID = id;
    normalized.insert_or_assign(std::move(id), std::move(session));
  }
  sessions = std::move(normalized);
}

std::string normalizeLastReadConversationID(std::string_view id, const ReadSessions& sessions) {
  std::string key = trimmed(id);
  return sessions.contains(key) ? key : std::string();
}

Result<void> normalizeProfile(const std::string& name, Profile& profile) {
  auto url = normalizeServerURL(profile.ServerURL);
  if (!url)
    return std::unexpected(url.error());
  profile.ServerURL = std::move(*url);
  profile.Username = trimmed(profile.Username);
  if (profile.Username.empty())
    profile.Username = name;
  profile.Token = trimmed(profile.Token);
  profile.Master = trimmed(profile.Master);
  normalizeReadSessions(profile.ReadSessions);
  profile.LastReadConversationID =
      normalizeLastReadConversationID(profile.LastReadConversationID, profile.ReadSessions);
  return {};
}

}  // namespace

std::string_view DefaultServerURL() {
  return NORVEL_DEFAULT_SERVER_URL;
}

Config defaultConfig() {
  Config config;
  config.ServerURL = std::string(DefaultServerURL());
  return config;
}

std::string ActiveServerURL(const Config& config) {
  if (!trimSpace(config.ActiveProfileServerURL).empty())
    return config.ActiveProfileServerURL;
  if (config.ActiveProfile.empty())
    return config.ServerURL;
  const auto found = config.Profiles.find(config.ActiveProfile);
  if (found != config.Profiles.end() && !trimSpace(found->second.ServerURL).empty()) {
    return found->second.ServerURL;
  }
  return config.ServerURL;
}

Result<std::string> normalizeServerURL(std::string_view text) {
  std::string_view value = trimSpace(text);
  if (value.empty())
    value = DefaultServerURL();
  auto parsed = boost::urls::parse_uri_reference(value);
  if (!parsed)
    return fail("invalid server_url: " + parsed.error().message());
  const boost::urls::url_view url = *parsed;
  const std::string scheme = toLowerASCII(url.scheme());
  if (scheme != "http" && scheme != "https") {
    return fail("server_url must start with http:// or https://");
  }
  if (trimSpace(url.encoded_host_and_port()).empty())
    return fail("server_url host is required");
  std::string_view path = url.encoded_path();
  if (path.ends_with('/'))
    path.remove_suffix(1);
  std::string normalized =
      scheme + "://" + std::string(url.encoded_authority()) + std::string(path);
  if (url.has_query())
    normalized += "?" + std::string(url.encoded_query());
  if (url.has_fragment())
    normalized += "#" + std::string(url.encoded_fragment());
  return normalized;
}

Result<void> normalizeLoaded(Config& config) {
  auto url = normalizeServerURL(config.ServerURL);
  if (!url)
    return std::unexpected(url.error());
  config.ServerURL = std::move(*url);
  config.Token = trimmed(config.Token);
  config.Master = trimmed(config.Master);
  config.ActiveProfile = trimmed(config.ActiveProfile);
  config.LastReadConversationID = trimmed(config.LastReadConversationID);
  normalizeReadSessions(config.ReadSessions);
  config.LastReadConversationID =
      normalizeLastReadConversationID(config.LastReadConversationID, config.ReadSessions);

  std::map<std::string, Profile> profiles;
  for (auto& [key, profile] : config.Profiles) {
    std::string name = trimmed(key);
    if (name.empty())
      continue;
    if (auto normalized = normalizeProfile(name, profile); !normalized) {
      return wrapped(normalized.error(), "invalid profile " + quoteText(name));
    }
    profiles.insert_or_assign(std::move(name), std::move(profile));
  }
  config.Profiles = std::move(profiles);

  if (config.ActiveProfile.empty()) {
    config.ActiveProfileServerURL.clear();
    return {};
  }
  const auto active = config.Profiles.find(config.ActiveProfile);
  if (active == config.Profiles.end()) {
    // A stale name: the top-level values stay in use as a single account.
    config.ActiveProfile.clear();
    config.ActiveProfileServerURL.clear();
    return {};
  }
  const Profile& profile = active->second;
  config.ActiveProfileServerURL = profile.ServerURL;
  config.Token = profile.Token;
  config.Master = profile.Master;
  config.ReadSessions = profile.ReadSessions;
  config.LastReadConversationID = config.ReadSessions.contains(profile.LastReadConversationID)
                                      ? profile.LastReadConversationID
                                      : std::string();
  return {};
}

Result<void> prepareForSave(Config& config) {
  config.ActiveProfile = trimmed(config.ActiveProfile);
  if (!config.ActiveProfile.empty()) {
    std::string serverURL = config.ServerURL;
    if (!trimSpace(config.ActiveProfileServerURL).empty()) {
      auto url = normalizeServerURL(config.ActiveProfileServerURL);
      if (!url)
        return std::unexpected(url.error());
      serverURL = std::move(*url);
    }
    Profile profile;
    profile.Username = config.ActiveProfile;
    profile.ServerURL = std::move(serverURL);
    profile.Token = config.Token;
    profile.Master = trimmed(config.Master);
    profile.LastReadConversationID = config.LastReadConversationID;
    profile.ReadSessions = config.ReadSessions;
    config.Profiles.insert_or_assign(config.ActiveProfile, std::move(profile));
  }
  return normalizeLoaded(config);
}

}  // namespace norvel::config
