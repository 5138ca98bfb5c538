#include "cli/mcp/schemas.hpp"

#include <boost/json/array.hpp>

namespace norvel::mcp::schema {

namespace json = boost::json;

namespace {

json::object described(json::object schema, std::string_view description) {
  if (!description.empty())
    schema["description"] = description;
  return schema;
}

}  // namespace

json::object string(std::string_view description) {
  return described({{"type", "string"}}, description);
}

json::object boolean(std::string_view description) {
  return described({{"type", "boolean"}}, description);
}

json::object integer(int64_t min, int64_t max, std::string_view description) {
  return described({{"type", "integer"}, {"minimum", min}, {"maximum", max}}, description);
}

json::object list(json::object items, std::string_view description) {
  return described({{"type", "array"}, {"items", std::move(items)}}, description);
}

json::object oneOf(std::initializer_list<std::string_view> values, std::string_view description) {
  json::array allowed;
  for (std::string_view value : values)
    allowed.emplace_back(value);
  return described({{"type", "string"}, {"enum", std::move(allowed)}}, description);
}

json::object nullable(json::object schema) {
  json::value description = schema.contains("description") ? schema["description"] : nullptr;
  schema.erase("description");
  json::object either{{"anyOf", json::array{std::move(schema), json::object{{"type", "null"}}}}};
  if (!description.is_null())
    either["description"] = std::move(description);
  return either;
}

json::object object(json::object properties, std::initializer_list<std::string_view> required,
                    bool closed) {
  json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    json::array names;
    for (std::string_view name : required)
      names.emplace_back(name);
    schema["required"] = std::move(names);
  }
  if (closed)
    schema["additionalProperties"] = false;
  return schema;
}

json::object user() {
  return object({{"id", string("user ID")},
                 {"account_id", string()},
                 {"username", string("public username, used to address the user")},
                 {"created_at", string()}},
                {"id"});
}

json::object message() {
  return object(
      {{"id", string("message ID, used by react, unreact, edit_message and delete_message")},
       {"conversation_id", string()},
       {"sender_id", string("user ID of the sender")},
       {"content", string("the text, or an attachment's caption")},
       {"kind", string("\"text\" or \"json_render\"")},
       {"json_render_spec", object({}, {}, false)},
       {"attachment_url", string()},
       {"attachment_type", string("\"image\" or \"file\"")},
       {"edited", boolean()},
       {"deleted", boolean()},
       {"created_at", string()},
       {"updated_at", string()}},
      {"id", "conversation_id", "sender_id"});
}

json::object messageDetails() {
  return object({{"message", message()}, {"sender", user()}}, {"message"});
}

json::object reaction() {
  return object({{"id", string()},
                 {"message_id", string()},
                 {"user_id", string()},
                 {"emoji", string()},
                 {"created_at", string()}},
                {"message_id", "emoji"});
}

json::object conversationSummary() {
  json::object conversation = object({{"id", string("conversation ID")},
                                      {"participant_a", string()},
                                      {"participant_b", string()},
                                      {"title", string()},
                                      {"created_at", string()}},
                                     {"id"});
  return object({{"conversation", std::move(conversation)},
                 {"other_user", user()},
                 {"last_message", message()},
                 {"session_folder", string()},
                 {"session_hostname", string()}},
                {"conversation", "other_user"});
}

}  // namespace norvel::mcp::schema
