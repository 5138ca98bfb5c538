#include "cli/config/codec.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace norvel::config {

namespace {

constexpr json::DecodeOptions kLenient{.allowUnknownFields = true};

void writeReadSessions(json::Writer& w, const ReadSessions& sessions) {
  w.beginObject();
  for (const auto& [key, session] : sessions) {
    w.key(key).beginObject();
    w.key("conversation_id").string(session.ConversationID);
    if (!session.Username.empty())
      w.key("username").string(session.Username);
    if (!session.IndexToMessage.empty()) {
      // Index keys sort as text, as every map key of the file does: 1, 10, 2.
      std::vector<std::pair<std::string, const std::string*>> entries;
      for (const auto& [index, id] : session.IndexToMessage) {
        entries.emplace_back(std::to_string(index), &id);
      }
      std::sort(entries.begin(), entries.end());
      w.key("index_to_message").beginObject();
      for (const auto& [index, id] : entries)
        w.key(index).string(*id);
      w.endObject();
    }
    if (!session.LastReadMessage.empty())
      w.key("last_read_message").string(session.LastReadMessage);
    w.endObject();
  }
  w.endObject();
}

Result<void> decodeIndexMap(std::string_view raw, std::map<int64_t, std::string>& target) {
  auto members = json::objectMembers(raw);
  if (!members)
    return fail("cannot decode " + std::string(json::kindOf(raw)) +
                " into field \"index_to_message\"");
  if (!*members)
    return {};
  for (const auto& [key, value] : **members) {
    std::string_view digits = key;
    if (digits.starts_with('+'))
      digits.remove_prefix(1);
    int64_t index = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
      return fail("index_to_message key \"" + key + "\" is not an integer");
    }
    auto text = json::stringValue(value);
    if (!text)
      return fail("cannot decode " + std::string(json::kindOf(value)) +
                  " into index_to_message value");
    target.insert_or_assign(index, text->value_or(std::string()));
  }
  return {};
}

Result<void> decodeReadSessions(std::string_view raw, ReadSessions& target) {
  auto members = json::objectMembers(raw);
  if (!members)
    return fail("cannot decode " + std::string(json::kindOf(raw)) +
                " into field \"read_sessions\"");
  if (!*members)
    return {};
  for (const auto& [key, value] : **members) {
    ReadSession session;
    json::Fields fields;
    fields.text("conversation_id", session.ConversationID)
        .text("username", session.Username)
        .custom("index_to_message",
                [&session](std::string_view raw) {
                  return decodeIndexMap(raw, session.IndexToMessage);
                })
        .text("last_read_message", session.LastReadMessage);
    if (auto decoded = fields.decodeObject(value, kLenient); !decoded)
      return decoded;
    target.insert_or_assign(key, std::move(session));
  }
  return {};
}

Result<void> decodeProfiles(std::string_view raw, std::map<std::string, Profile>& target) {
  auto members = json::objectMembers(raw);
  if (!members)
    return fail("cannot decode " + std::string(json::kindOf(raw)) + " into field \"profiles\"");
  if (!*members)
    return {};
  for (const auto& [key, value] : **members) {
    Profile profile;
    json::Fields fields;
    fields.text("username", profile.Username)
        .text("server_url", profile.ServerURL)
        .text("token", profile.Token)
        .text("master", profile.Master)
        .text("last_read_conversation_id", profile.LastReadConversationID)
        .custom("read_sessions", [&profile](std::string_view raw) {
          return decodeReadSessions(raw, profile.ReadSessions);
        });
    if (auto decoded = fields.decodeObject(value, kLenient); !decoded)
      return decoded;
    target.insert_or_assign(key, std::move(profile));
  }
  return {};
}

}  // namespace

std::string encodeConfig(const Config& config, bool escapeHTML) {
  json::Writer w({.escapeHTML = escapeHTML});
  w.beginObject();
  w.key("server_url").string(config.ServerURL);
  if (!config.Token.empty())
    w.key("token").string(config.Token);
  if (!config.Master.empty())
    w.key("master").string(config.Master);
  if (!config.ActiveProfile.empty())
    w.key("active_profile").string(config.ActiveProfile);
  if (!config.Profiles.empty()) {
    w.key("profiles").beginObject();
    for (const auto& [name, profile] : config.Profiles) {
      w.key(name).beginObject();
      w.key("username").string(profile.Username);
      w.key("server_url").string(profile.ServerURL);
      if (!profile.Token.empty())
        w.key("token").string(profile.Token);
      if (!profile.Master.empty())
        w.key("master").string(profile.Master);
      if (!profile.LastReadConversationID.empty()) {
        w.key("last_read_conversation_id").string(profile.LastReadConversationID);
      }
      if (!profile.ReadSessions.empty()) {
        w.key("read_sessions");
        writeReadSessions(w, profile.ReadSessions);
      }
      w.endObject();
    }
    w.endObject();
  }
  if (!config.LastReadConversationID.empty()) {
    w.key("last_read_conversation_id").string(config.LastReadConversationID);
  }
  if (!config.ReadSessions.empty()) {
    w.key("read_sessions");
    writeReadSessions(w, config.ReadSessions);
  }
  w.endObject();
  return w.take();
}

Result<void> decodeConfig(std::string_view text, Config& config) {
  json::Fields fields;
  fields.text("server_url", config.ServerURL)
      .text("token", config.Token)
      .text("master", config.Master)
      .text("active_profile", config.ActiveProfile)
      .custom("profiles",
              [&config](std::string_view raw) { return decodeProfiles(raw, config.Profiles); })
      .text("last_read_conversation_id", config.LastReadConversationID)
      .custom("read_sessions", [&config](std::string_view raw) {
        return decodeReadSessions(raw, config.ReadSessions);
      });
  return json::decodeStrict(text, fields, kLenient);
}

}  // namespace norvel::config
