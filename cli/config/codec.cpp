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
    w.key("conversation_id").string(session.conversationID);
    if (!session.username.empty())
      w.key("username").string(session.username);
    if (!session.indexToMessage.empty()) {
      // Index keys sort as text, as every map key of the file does: 1, 10, 2.
      std::vector<std::pair<std::string, const std::string*>> entries;
      for (const auto& [index, id] : session.indexToMessage) {
        entries.emplace_back(std::to_string(index), &id);
      }
      std::sort(entries.begin(), entries.end());
      w.key("index_to_message").beginObject();
      for (const auto& [index, id] : entries)
        w.key(index).string(*id);
      w.endObject();
    }
    if (!session.lastReadMessage.empty())
      w.key("last_read_message").string(session.lastReadMessage);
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
    fields.text("conversation_id", session.conversationID)
        .text("username", session.username)
        .custom("index_to_message",
                [&session](std::string_view raw) {
                  return decodeIndexMap(raw, session.indexToMessage);
                })
        .text("last_read_message", session.lastReadMessage);
    if (auto decoded = fields.decodeObject(value, kLenient); !decoded)
      return decoded;
    target.insert_or_assign(key, std::move(session));
  }
  return {};
}

// Whether a text field is written when empty.
enum class Presence { kAlways, kUnlessEmpty };

// The fields of the file's two records, in the order they are written; encoding and decoding
// both walk these lists. `Record` is the record, const when encoding.
template <class Record, class Visitor>
void profileFields(Record& profile, Visitor& visit) {
  visit.text("username", profile.username, Presence::kAlways);
  visit.text("server_url", profile.serverURL, Presence::kAlways);
  visit.text("token", profile.token);
  visit.text("master", profile.master);
  visit.text("last_read_conversation_id", profile.lastReadConversationID);
  visit.readSessions("read_sessions", profile.readSessions);
}

template <class Record, class Visitor>
void rootFields(Record& config, Visitor& visit) {
  visit.text("server_url", config.serverURL, Presence::kAlways);
  visit.text("token", config.token);
  visit.text("master", config.master);
  visit.text("active_profile", config.activeProfile);
  visit.profiles("profiles", config.profiles);
  visit.text("last_read_conversation_id", config.lastReadConversationID);
  visit.readSessions("read_sessions", config.readSessions);
}

struct Encoder {
  json::Writer& w;

  void text(std::string_view key, const std::string& value,
            Presence presence = Presence::kUnlessEmpty) {
    if (presence == Presence::kAlways || !value.empty())
      w.key(key).string(value);
  }
  void readSessions(std::string_view key, const ReadSessions& sessions) {
    if (sessions.empty())
      return;
    w.key(key);
    writeReadSessions(w, sessions);
  }
  void profiles(std::string_view key, const std::map<std::string, Profile>& profiles) {
    if (profiles.empty())
      return;
    w.key(key).beginObject();
    for (const auto& [name, profile] : profiles) {
      w.key(name).beginObject();
      profileFields(profile, *this);
      w.endObject();
    }
    w.endObject();
  }
};

Result<void> decodeProfiles(std::string_view raw, std::map<std::string, Profile>& target);

struct Decoder {
  json::Fields& fields;

  void text(std::string_view key, std::string& value, Presence = Presence::kUnlessEmpty) {
    fields.text(key, value);
  }
  void readSessions(std::string_view key, ReadSessions& sessions) {
    fields.custom(key,
                  [&sessions](std::string_view raw) { return decodeReadSessions(raw, sessions); });
  }
  void profiles(std::string_view key, std::map<std::string, Profile>& profiles) {
    fields.custom(key, [&profiles](std::string_view raw) { return decodeProfiles(raw, profiles); });
  }
};

Result<void> decodeProfiles(std::string_view raw, std::map<std::string, Profile>& target) {
  auto members = json::objectMembers(raw);
  if (!members)
    return fail("cannot decode " + std::string(json::kindOf(raw)) + " into field \"profiles\"");
  if (!*members)
    return {};
  for (const auto& [key, value] : **members) {
    Profile profile;
    json::Fields fields;
    Decoder decoder{fields};
    profileFields(profile, decoder);
    if (auto decoded = fields.decodeObject(value, kLenient); !decoded)
      return decoded;
    target.insert_or_assign(key, std::move(profile));
  }
  return {};
}

}  // namespace

std::string encodeConfig(const Config& config, bool escapeHTML) {
  json::Writer w({.escapeHTML = escapeHTML});
  Encoder encoder{w};
  w.beginObject();
  rootFields(config, encoder);
  w.endObject();
  return w.take();
}

Result<void> decodeConfig(std::string_view text, Config& config) {
  json::Fields fields;
  Decoder decoder{fields};
  rootFields(config, decoder);
  return json::decodeStrict(text, fields, kLenient);
}

}  // namespace norvel::config
