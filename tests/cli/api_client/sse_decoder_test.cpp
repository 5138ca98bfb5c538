// The event-stream reader on what servers and proxies send.
#include "cli/api/sse_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvel::api {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

Events drain(SSEDecoder& decoder) {
  Events events;
  while (auto event = decoder.next())
    events.emplace_back(event->type, event->data);
  return events;
}

Events decodeWhole(std::string_view bytes) {
  SSEDecoder decoder;
  EXPECT_TRUE(decoder.feed(bytes).has_value());
  return drain(decoder);
}

TEST(SSEDecoder, ReadsEventsWhateverTheLineEnds) {
  const Events expected{{"message.new", R"({"type":"message.new","data":1})"},
                        {"presence.updated", R"({"type":"presence.updated"})"}};
  const std::string frames[] = {
      ": connected\n\nevent: message.new\ndata: {\"type\":\"message.new\",\"data\":1}\n\n"
      "event: presence.updated\ndata: {\"type\":\"presence.updated\"}\n\n",
      ": connected\r\n\r\nevent: message.new\r\ndata: {\"type\":\"message.new\",\"data\":1}\r\n\r\n"
      "event: presence.updated\r\ndata: {\"type\":\"presence.updated\"}\r\n\r\n",
      ": connected\r\revent: message.new\rdata: {\"type\":\"message.new\",\"data\":1}\r\r"
      "event: presence.updated\rdata: {\"type\":\"presence.updated\"}\r\r",
  };
  for (const std::string& text : frames)
    EXPECT_EQ(decodeWhole(text), expected) << text;
}

TEST(SSEDecoder, KeepsOnlyWhatMakesAnEvent) {
  struct Case {
    const char* label;
    std::string bytes;
    Events expected;
  };
  const Case cases[] = {
      {"comments, ids and retries make no event",
       ": hi\nid: 7\nretry: 100\nevent: a\n: between\ndata: {}\n\n",
       {{"a", "{}"}}},
      {"a later data line replaces an earlier one",
       "event: a\ndata: {\"n\":1}\ndata: {\"n\":2}\n\n",
       {{"a", "{\"n\":2}"}}},
      {"no event line", "data: {}\n\n", {}},
      {"an empty event name", "event: \ndata: {}\n\n", {}},
      {"field names without their blank", "event:a\ndata:{}\n\n", {}},
      {"an early blank line keeps what was collected", "event: a\n\ndata: {}\n\n", {{"a", "{}"}}},
      {"a partial last event is dropped",
       "event: a\ndata: {}\n\nevent: b\ndata: {}\n",
       {{"a", "{}"}}},
      {"a partial last line is dropped", "event: a\ndata: {}", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeWhole(c.bytes), c.expected) << c.label;
}

TEST(SSEDecoder, TakesThePositionAtTheEmptyLineAfterItsIDAsABrowserDoes) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> eventIDs;
    std::string lastEventID;
  };
  const Case cases[] = {
      {"an ID on its own", ": connected\n\nid: 7\n\n", {}, "7"},
      {"an event's ID", "id: 8\nevent: a\ndata: {}\n\n", {"8"}, "8"},
      {"kept for events without one", "id: 3\n\nevent: a\ndata: {}\n\n", {"3"}, "3"},
      {"not before its empty line", "id: 3\n\nid: 4\nevent: a\n", {}, "3"},
      {"the field name without its blank", "id:5\n\n", {}, ""},
  };
  for (const Case& c : cases) {
    SSEDecoder decoder;
    ASSERT_TRUE(decoder.feed(c.bytes).has_value()) << c.label;
    std::vector<std::string> ids;
    while (auto event = decoder.next())
      ids.push_back(event->id);
    EXPECT_EQ(ids, c.eventIDs) << c.label;
    EXPECT_EQ(decoder.lastEventID(), c.lastEventID) << c.label;
  }
}

TEST(SSEDecoder, DecodesTheSameAtEverySplit) {
  const std::string text =
      ": connected\r\n\r\nevent: message.new\r\ndata: {\"type\":\"message.new\"}\r\n\r\n"
      "event: b\rdata: {\"x\":\"\\u00e9\"}\r\r: keep-alive\n\nevent: c\ndata: []\n\n";
  const Events whole = decodeWhole(text);
  ASSERT_EQ(whole.size(), 3u);
  for (size_t split = 0; split <= text.size(); ++split) {
    SSEDecoder decoder;
    ASSERT_TRUE(decoder.feed(std::string_view(text).substr(0, split)).has_value());
    ASSERT_TRUE(decoder.feed(std::string_view(text).substr(split)).has_value());
    EXPECT_EQ(drain(decoder), whole) << "split at " << split;
  }
  SSEDecoder bytewise;
  for (const char c : text)
    ASSERT_TRUE(bytewise.feed(std::string_view(&c, 1)).has_value());
  EXPECT_EQ(drain(bytewise), whole);
}

TEST(SSEDecoder, RefusesALineBeyondTheBound) {
  SSEDecoder decoder(16);
  ASSERT_TRUE(decoder.feed("event: a\ndata: 0123456789\n\n").has_value()) << "16 bytes fit";
  EXPECT_EQ(drain(decoder), (Events{{"a", "0123456789"}}));
  ASSERT_TRUE(decoder.feed("data: 0123").has_value());
  auto grown = decoder.feed("4567890");
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().message(), "event stream line exceeds 16 bytes");
  EXPECT_FALSE(decoder.feed("\n\n").has_value()) << "the decoder stays failed";

  SSEDecoder defaults;
  EXPECT_FALSE(defaults.feed(std::string(kMaxSSELineBytes + 1, 'x')).has_value());
}

}  // namespace
}  // namespace norvel::api
