// Streams opened with replay=1: event IDs, the events missed while disconnected sent again on
// reconnect, and "resync" when they can no longer be vouched for.
#include "tests/server/e2e/live_support.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;

class EventReplay : public LiveServer {
 protected:
  // The log keeps at most 8 events, so a short run pushes the oldest ones out.
  void SetUp() override {
    server_ = std::make_unique<RunningServer>(
        Environment{{"EVENT_STREAM_HEARTBEAT_INTERVAL", "30s"}, {"EVENT_REPLAY_LIMIT", "8"}});
    ASSERT_TRUE(server_->ready()) << server_->process().stderrText();
  }

  std::string send(const Account& from, const std::string& conversationID,
                   const std::string& text) {
    const HTTPResponse created = call("POST", "/api/conversations/" + conversationID + "/messages",
                                      R"({"content":")" + text + "\"}", from.token);
    EXPECT_EQ(created.status, 201) << created.body;
    return text;
  }

  // A replaying stream, its "connected" comment read; `lastEventID` empty: a fresh start.
  std::unique_ptr<SSEStream> openReplay(const Account& account,
                                        const std::string& lastEventID = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!lastEventID.empty())
      headers.emplace_back("Last-Event-ID", lastEventID);
    auto stream =
        std::make_unique<SSEStream>(port(), "/api/events?replay=1&token=" + account.token, headers);
    EXPECT_EQ(stream->head().status, 200);
    auto first = stream->nextFrame();
    EXPECT_TRUE(first && first->text == ": connected");
    return stream;
  }

  // The "content" of a message event's data.
  static std::string contentOf(const SSEFrame& frame) {
    return std::string(
        boost::json::parse(frame.data()).at("data").at("content").as_string().c_str());
  }
};

TEST_F(EventReplay, AReconnectGetsExactlyTheMissedEventsOfItsConversationsThenLiveOnes) {
  const Account alice = registerUser("alice");
  const Account quon = registerUser("quon");
  const Account zed = registerUser("zed");
  const std::string shared = conversationWith(alice, "quon");
  const std::string others = conversationWith(quon, "zed");

  auto stream = openReplay(alice);
  auto start = stream->nextFrame();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->text.substr(0, 4), "id: ");  // where this stream starts
  send(quon, shared, "one");
  auto one = stream->nextEvent();
  ASSERT_TRUE(one);
  EXPECT_EQ(contentOf(*one), "one");
  const std::string lastID = one->id();
  ASSERT_FALSE(lastID.empty());
  stream->close();

  send(quon, shared, "two");
  send(zed, others, "not alice's");
  send(alice, shared, "three");

  auto again = openReplay(alice, lastID);
  std::vector<std::string> seen;
  std::string previousID = lastID;
  for (int i = 0; i < 3; ++i) {
    auto frame = again->nextEvent();
    ASSERT_TRUE(frame);
    EXPECT_GT(std::stoull(frame->id()), std::stoull(previousID));
    previousID = frame->id();
    seen.push_back(contentOf(*frame));
    if (i == 1)
      send(quon, shared, "four");  // live, after the replay
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"two", "three", "four"}));
  EXPECT_TRUE(again->quietFor(300ms));
}

TEST_F(EventReplay, AnIDItCannotVouchForStartsTheStreamWithResync) {
  const Account alice = registerUser("alice");
  const Account quon = registerUser("quon");
  const std::string id = conversationWith(alice, "quon");
  auto stream = openReplay(alice);
  ASSERT_TRUE(stream->nextFrame());
  send(quon, id, "first");
  auto first = stream->nextEvent();
  ASSERT_TRUE(first);
  const uint64_t firstID = std::stoull(first->id());
  for (int i = 0; i < 10; ++i)  // the log keeps 8: "first" is gone
    send(quon, id, "more");

  for (const std::string& lastEventID :
       {std::to_string(firstID), std::to_string(firstID + 1'000'000), std::string("abc")}) {
    auto again = openReplay(alice, lastEventID);
    auto frame = again->nextEvent();
    ASSERT_TRUE(frame) << lastEventID;
    EXPECT_EQ(frame->event(), "resync") << lastEventID;
    EXPECT_EQ(frame->data(), R"({"data":null,"type":"resync"})");
    EXPECT_EQ(std::stoull(frame->id()), firstID + 10);  // the newest event, to resume from
  }
}

TEST_F(EventReplay, StreamsWithoutReplayIgnoreLastEventIDAndCarryNoIDs) {
  const Account alice = registerUser("alice");
  const Account quon = registerUser("quon");
  const std::string id = conversationWith(alice, "quon");
  SSEStream stream(port(), "/api/events?token=" + alice.token, {{"Last-Event-ID", "1"}});
  ASSERT_TRUE(stream.nextFrame());
  send(quon, id, "plain");
  auto frame = stream.nextEvent();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->text.starts_with("event: message.new\ndata: ")) << frame->text;
}

}  // namespace
}  // namespace norvel::testing
