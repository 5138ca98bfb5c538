// New messages reach the recipient's browsers: the real server sends to the mock push service,
// which decrypts and verifies each push with python3-cryptography, independently of our code.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/server/e2e/api_helpers.hpp"
#include "tests/server/e2e/push_helpers.hpp"
#include "tests/support/mock_push_service.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

using Transport = MockPushService::Transport;

// The mock push service is on loopback: only the switch for private networks lets pushes reach it.
Environment serverEnvironment(const VAPIDKeys& keys, const MockPushService& mock,
                              Transport transport, bool allowPrivateNetworks) {
  Environment env = pushEnvironment(keys);
  if (transport == Transport::kHTTP)
    env["WEB_PUSH_TEST_ALLOW_HTTP"] = "1";
  else
    env["WEB_PUSH_TEST_CA_FILE"] = mock.caFile().string();
  if (allowPrivateNetworks)
    env["WEB_PUSH_ALLOW_PRIVATE_NETWORKS"] = "1";
  return env;
}

class PushNotifications : public ::testing::Test {
 protected:
  PushNotifications() : PushNotifications(Transport::kHTTP, true) {}
  PushNotifications(Transport transport, bool allowPrivateNetworks)
      : keys_(generateKeys()),
        mock_(transport),
        server_(serverEnvironment(keys_, mock_, transport, allowPrivateNetworks)) {}

  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.process().stderrText();
    ASSERT_TRUE(mock_.ready());
    alice_ = registerAccount(server_.port(), "alice");
    bob_ = registerAccount(server_.port(), "bob");
    const HTTPResponse started =
        request(server_.port(), "POST", "/api/conversations",
                {bearer(alice_), {"Content-Type", "application/json"}}, R"({"username":"bob"})");
    ASSERT_EQ(started.status, 201) << started.body;
    conversation_ = textOf(parsedBody(started).at("conversation").at("id"));
  }

  // Registers a new mock subscription for the account through the API; returns its record.
  json::object subscribe(const Account& account, MockSubscription subscription) {
    const HTTPResponse saved =
        request(server_.port(), "POST", "/api/push/subscriptions",
                {bearer(account), {"Content-Type", "application/json"}},
                json::serialize(json::object{
                    {"endpoint", subscription.endpoint},
                    {"keys", {{"p256dh", subscription.p256dh}, {"auth", subscription.auth}}}}));
    EXPECT_EQ(saved.status, 201) << saved.body;
    return parsedBody(saved).as_object();
  }

  json::object send(const Account& from, const std::string& body) {
    const HTTPResponse sent =
        request(server_.port(), "POST", "/api/conversations/" + conversation_ + "/messages",
                {bearer(from), {"Content-Type", "application/json"}}, body);
    EXPECT_EQ(sent.status, 201) << sent.body;
    return parsedBody(sent).as_object();
  }

  // Waits until the server's log holds `text` (or the timeout passed).
  bool logShows(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (server_.process().stderrText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  VAPIDKeys keys_;
  MockPushService mock_;
  RunningServer server_;
  Account alice_;
  Account bob_;
  std::string conversation_;
};

TEST_F(PushNotifications, ANewMessageReachesTheRecipientsBrowsersOnly) {
  const MockSubscription alicesLaptop = mock_.subscribe(201);
  subscribe(alice_, alicesLaptop);
  const MockSubscription bobsPhone = mock_.subscribe(201);
  subscribe(bob_, bobsPhone);

  const json::object message = send(alice_, R"({"content":"  lunch at <noon>?  "})");
  const json::array received = mock_.waitForReceived(1);
  ASSERT_EQ(received.size(), 1u);
  const json::object& push = received[0].as_object();
  ASSERT_FALSE(push.contains("error")) << push.at("error");
  EXPECT_EQ(bobsPhone.endpoint, mock_.origin() + "/push/" + textOf(push.at("id")));
  EXPECT_EQ(json::parse(push.at("payload").as_string()),
            json::value({{"title", "alice"},
                         {"body", "lunch at <noon>?"},
                         {"tag", "chat:" + conversation_},
                         {"data",
                          {{"url", "/dm/" + conversation_},
                           {"conversationId", conversation_},
                           {"messageId", message.at("id")}}}}));
  EXPECT_EQ(push.at("ttl"), "60");
  EXPECT_EQ(push.at("content_encoding"), "aes128gcm");
  EXPECT_EQ(push.at("signature_valid"), true);
  EXPECT_EQ(push.at("vapid_key"), keys_.publicKey.c_str());
  EXPECT_EQ(push.at("claims").at("aud"), mock_.origin().c_str());
  EXPECT_EQ(push.at("claims").at("sub"), "mailto:ops@example.com");

  // A rich card from bob reaches alice with its phrase; edits notify nobody.
  const json::object card =
      send(bob_, R"({"kind":"json_render","json_render_spec":{"root":"a","elements":{}}})");
  const json::array both = mock_.waitForReceived(2);
  ASSERT_EQ(both.size(), 2u);
  const json::value payload = json::parse(both[1].at("payload").as_string());
  EXPECT_EQ(payload.at("title"), "bob");
  EXPECT_EQ(payload.at("body"), "Sent an interactive card");
  EXPECT_EQ(payload.at("data").at("messageId"), card.at("id"));
  const HTTPResponse edited = request(
      server_.port(), "PATCH", "/api/messages/" + textOf(message.at("id")),
      {bearer(alice_), {"Content-Type", "application/json"}}, R"({"content":"lunch at one?"})");
  EXPECT_EQ(edited.status, 200) << edited.body;
  send(bob_, R"({"content":"ok"})");
  const json::array all = mock_.waitForReceived(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(json::parse(all[2].at("payload").as_string()).at("body"), "ok");
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_EQ(alicesLaptop.endpoint, mock_.origin() + "/push/" + textOf(all[i].at("id")));
}

TEST_F(PushNotifications, AGoneSubscriptionIsDeletedWhileTheOthersAreStillTried) {
  const MockSubscription gone = mock_.subscribe(410);
  const MockSubscription failing = mock_.subscribe(500);
  const MockSubscription working = mock_.subscribe(201);
  const json::object goneRecord = subscribe(bob_, gone);
  const json::object failingRecord = subscribe(bob_, failing);
  subscribe(bob_, working);

  const json::object message = send(alice_, R"({"content":"hi"})");
  EXPECT_EQ(mock_.waitForReceived(3).size(), 3u);
  const std::string id = textOf(message.at("id"));
  EXPECT_TRUE(logShows("push notify failed conversation=" + conversation_ + " message=" + id +
                       " recipient=" + bob_.id + ": unexpected push status 500"))
      << server_.process().stderrText();
  const std::string log = server_.process().stderrText();
  EXPECT_NE(log.find("push send failed user=" + bob_.id + " endpoint=" + failing.endpoint +
                     ": unexpected push status 500"),
            std::string::npos);
  EXPECT_EQ(log.find("endpoint=" + gone.endpoint), std::string::npos);

  // Registering the endpoints again shows which rows survived: the gone one is new.
  EXPECT_NE(subscribe(bob_, gone).at("id"), goneRecord.at("id"));
  EXPECT_EQ(subscribe(bob_, failing).at("id"), failingRecord.at("id"));
}

TEST_F(PushNotifications, APushServiceThatNeverAnswersCostsTheMessageAnswerNothing) {
  subscribe(bob_, mock_.subscribe(0));
  const json::object message = send(alice_, R"({"content":"are you there?"})");
  // The answer came first: the push is still waiting for its service, which never answers, and
  // gives up only at its own deadline.
  ASSERT_EQ(mock_.waitForReceived(1).size(), 1u);
  const std::string failure =
      "push notify failed conversation=" + conversation_ + " message=" + textOf(message.at("id"));
  EXPECT_EQ(server_.process().stderrText().find(failure), std::string::npos);
  EXPECT_TRUE(logShows(failure)) << server_.process().stderrText();
  EXPECT_TRUE(logShows("send notification: ")) << server_.process().stderrText();
}

// Endpoints over TLS on 127.0.0.1 and on a name that leads there ("localhost", from /etc/hosts;
// no name in the DNS can be relied on offline).
class PushToLoopbackOverTLS : public PushNotifications {
 protected:
  explicit PushToLoopbackOverTLS(bool allowPrivateNetworks)
      : PushNotifications(Transport::kTLS, allowPrivateNetworks) {}

  void subscribeOnLoopback() {
    byAddress_ = mock_.subscribe(201, "127.0.0.1");
    byName_ = mock_.subscribe(201, "localhost");
    byAddressID_ = textOf(subscribe(bob_, byAddress_).at("id"));
    byNameID_ = textOf(subscribe(bob_, byName_).at("id"));
  }

  MockSubscription byAddress_;
  MockSubscription byName_;
  std::string byAddressID_;
  std::string byNameID_;
};

class PushToLoopbackWithoutTheSwitch : public PushToLoopbackOverTLS {
 protected:
  PushToLoopbackWithoutTheSwitch() : PushToLoopbackOverTLS(false) {}
};

class PushToLoopbackWithTheSwitch : public PushToLoopbackOverTLS {
 protected:
  PushToLoopbackWithTheSwitch() : PushToLoopbackOverTLS(true) {}
};

TEST_F(PushToLoopbackWithoutTheSwitch, GetsNoRequestAndKeepsTheSubscriptions) {
  subscribeOnLoopback();
  const json::object message = send(alice_, R"({"content":"hi"})");
  const std::string refused = "push send refused user=" + bob_.id + " host=";
  EXPECT_TRUE(logShows(refused + "127.0.0.1: loopback address 127.0.0.1 "
                                 "(WEB_PUSH_ALLOW_PRIVATE_NETWORKS=1 allows it)"))
      << server_.process().stderrText();
  EXPECT_TRUE(logShows(refused + "localhost: loopback address ")) << server_.process().stderrText();
  EXPECT_TRUE(logShows("push notify failed conversation=" + conversation_ +
                       " message=" + textOf(message.at("id")) + " recipient=" + bob_.id +
                       ": send notification: refused loopback address "))
      << server_.process().stderrText();

  EXPECT_TRUE(mock_.received().empty());
  const std::string log = server_.process().stderrText();
  for (const std::string& secret :
       {byAddress_.endpoint, byName_.endpoint, byAddress_.p256dh, byAddress_.auth, byName_.p256dh,
        byName_.auth, keys_.privateKey}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
  // Registering the endpoints again shows both rows are still there.
  EXPECT_EQ(textOf(subscribe(bob_, byAddress_).at("id")), byAddressID_);
  EXPECT_EQ(textOf(subscribe(bob_, byName_).at("id")), byNameID_);
}

TEST_F(PushToLoopbackWithTheSwitch, GetsItsNotificationsOverVerifiedTLS) {
  subscribeOnLoopback();
  const json::object message = send(alice_, R"({"content":"over tls"})");
  const json::array received = mock_.waitForReceived(2);
  ASSERT_EQ(received.size(), 2u) << server_.process().stderrText();
  std::set<std::string> audiences;
  for (const json::value& value : received) {
    const json::object& push = value.as_object();
    ASSERT_FALSE(push.contains("error")) << push.at("error");
    EXPECT_EQ(json::parse(push.at("payload").as_string()).at("data").at("messageId"),
              message.at("id"));
    EXPECT_EQ(push.at("signature_valid"), true);
    audiences.insert(textOf(push.at("claims").at("aud")));
  }
  EXPECT_EQ(audiences,
            (std::set<std::string>{mock_.origin("127.0.0.1"), mock_.origin("localhost")}));
  EXPECT_EQ(server_.process().stderrText().find("push send refused"), std::string::npos);
}

}  // namespace
}  // namespace norvel::testing
