// The push service against a real SQLite store and the mock push service, which decrypts and
// verifies every push with python3-cryptography (an implementation independent of ours).
#include "server/push/service.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/base64.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "server/store/open.hpp"
#include "tests/support/mock_push_service.hpp"

namespace norvel::push {
namespace {

using namespace std::chrono_literals;
using testing::MockPushService;
using testing::MockSubscription;

struct KeyPair {
  std::string publicKey;
  std::string privateKey;
};

KeyPair newKeyPair() {
  const auto key = P256Key::generate().value();
  return {base64URLEncode(key.publicPoint()), base64URLEncode(key.privateScalar().value())};
}

class PushServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::openSQLiteStore(Context(), (dir_.path() / "push.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    alice_ = createUser("alice", "");
    bob_ = createUser("bob", "bobby");
    auto conversation = store_->getOrCreateDirectConversation(
        Context(), {randomUUIDv4().value(), alice_.id, bob_.id, nowUTC()});
    ASSERT_TRUE(conversation);
    conversationID_ = conversation->id;
    ASSERT_TRUE(mock_.ready());
  }

  models::User createUser(const std::string& accountID, const std::string& username) {
    auto user = store_->createUser(Context(),
                                   {randomUUIDv4().value(), accountID, username, "hash", nowUTC()});
    EXPECT_TRUE(user);
    return *user;
  }

  void registerSubscription(const models::User& user, const MockSubscription& subscription) {
    const auto now = nowUTC();
    ASSERT_TRUE(store_->upsertPushSubscription(
        Context(), {randomUUIDv4().value(), user.id, subscription.endpoint, subscription.p256dh,
                    subscription.auth, "test", now, now}));
  }

  std::vector<std::string> endpointsOf(const models::User& user) {
    std::vector<std::string> endpoints;
    const auto subscriptions = store_->listPushSubscriptionsByUser(Context(), user.id);
    EXPECT_TRUE(subscriptions);
    for (const auto& subscription : subscriptions.value_or(std::vector<models::PushSubscription>{}))
      endpoints.push_back(subscription.endpoint);
    return endpoints;
  }

  // Sends to the mock on loopback, which only the switch for private networks allows.
  std::shared_ptr<Service> enabledService(Options options = {}) {
    options.allowHTTPEndpoints = true;
    options.allowPrivateNetworks = true;
    return serviceWith(options);
  }

  std::shared_ptr<Service> serviceWith(Options options) {
    auto service =
        makeService(store_, {keys_.publicKey, keys_.privateKey, "mailto:ops@example.com"}, options);
    EXPECT_TRUE(service) << service.error().message();
    return *service;
  }

  testing::TempDir dir_;
  MockPushService mock_;
  std::shared_ptr<store::Store> store_;
  models::User alice_;
  models::User bob_;
  std::string conversationID_;
  KeyPair keys_ = newKeyPair();
};

TEST_F(PushServiceTest, IsEnabledOnlyByAllThreeSettings) {
  const std::string required =
      "web push requires WEB_PUSH_VAPID_PUBLIC_KEY, WEB_PUSH_VAPID_PRIVATE_KEY, and "
      "WEB_PUSH_SUBJECT";
  struct Case {
    std::string label;
    Config config;
    std::string error;  // empty: built
    bool enabled;
  };
  const Case cases[] = {
      {"none", {"", " ", "\t"}, "", false},
      {"all three", {" " + keys_.publicKey + " ", keys_.privateKey, "mailto:a@b.c"}, "", true},
      {"subject only", {"", "", "mailto:a@b.c"}, required, false},
      {"public key only", {keys_.publicKey, "", ""}, required, false},
      {"keys without subject", {keys_.publicKey, keys_.privateKey, ""}, required, false},
      {"malformed private key",
       {keys_.publicKey, "not-a-key", "mailto:a@b.c"},
       "WEB_PUSH_VAPID_PRIVATE_KEY is not a base64url P-256 private key",
       false},
  };
  for (const Case& c : cases) {
    auto service = makeService(store_, c.config);
    if (!c.error.empty()) {
      ASSERT_FALSE(service) << c.label;
      EXPECT_EQ(service.error().message(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(service) << c.label << ": " << service.error().message();
    EXPECT_EQ((*service)->enabled(), c.enabled) << c.label;
    const auto config = (*service)->publicConfig();
    EXPECT_EQ(config.enabled, c.enabled) << c.label;
    EXPECT_EQ(config.vapidPublicKey, c.enabled ? keys_.publicKey : "") << c.label;
  }
}

TEST_F(PushServiceTest, DisabledServiceSucceedsWithoutTouchingAnything) {
  auto service = makeService(store_, {}).value();
  registerSubscription(bob_, mock_.subscribe());
  EXPECT_TRUE(service->notifyMessage(Context(), bob_.id, {.conversationID = "c1"}));
  service->notifyConversationMessage(conversationID_, models::profileOf(alice_),
                                     {.id = "m1", .content = "hi"});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(mock_.received().empty());
}

TEST_F(PushServiceTest, EncryptsSignsAndTreatsEachAnswerOnItsOwn) {
  const MockSubscription delivered = mock_.subscribe(201);
  const MockSubscription gone = mock_.subscribe(410);
  const MockSubscription failing = mock_.subscribe(500);
  for (const auto& subscription : {delivered, gone, failing})
    registerSubscription(bob_, subscription);
  auto service = enabledService();

  ::testing::internal::CaptureStderr();
  const auto result =
      service->notifyMessage(Context().withDeadline(Context::Clock::now() + 5s), bob_.id,
                             {.conversationID = "c1",
                              .messageID = "m1",
                              .senderID = alice_.id,
                              .senderName = "alice",
                              .preview = "hello <there>",
                              .url = "/dm/c1"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unexpected push status 500");
  EXPECT_EQ(split(trimmed(log), "\n").size(), 1u) << log;
  EXPECT_NE(log.find("push send failed user=" + bob_.id + " endpoint=" + failing.endpoint +
                     ": unexpected push status 500"),
            std::string::npos)
      << log;
  EXPECT_EQ(endpointsOf(bob_), (std::vector{delivered.endpoint, failing.endpoint}));

  const auto records = mock_.received();
  ASSERT_EQ(records.size(), 3u);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (const auto& value : records) {
    const auto& record = value.as_object();
    ASSERT_FALSE(record.contains("error")) << record.at("error");
    ASSERT_FALSE(record.contains("vapid_error")) << record.at("vapid_error");
    EXPECT_EQ(
        boost::json::parse(record.at("payload").as_string()),
        boost::json::parse(R"({"title":"alice","body":"hello <there>","tag":"chat:c1",)"
                           R"("data":{"url":"/dm/c1","conversationId":"c1","messageId":"m1"}})"));
    EXPECT_EQ(record.at("ttl").as_string(), "60");
    EXPECT_EQ(record.at("content_encoding").as_string(), "aes128gcm");
    EXPECT_TRUE(record.at("signature_valid").as_bool());
    EXPECT_EQ(record.at("vapid_key").as_string(), keys_.publicKey);
    EXPECT_EQ(record.at("jwt_header").at("alg").as_string(), "ES256");
    const auto& claims = record.at("claims").as_object();
    EXPECT_EQ(claims.at("aud").as_string(), mock_.origin());
    EXPECT_EQ(claims.at("sub").as_string(), "mailto:ops@example.com");
    EXPECT_GT(claims.at("exp").as_int64(), now);
    EXPECT_LE(claims.at("exp").as_int64(), now + 24 * 3600);
  }
}

TEST_F(PushServiceTest, StatusesOtherThanCreatedOrAcceptedAreFailures) {
  struct Case {
    int status;
    std::string error;  // empty: delivered
  };
  const Case cases[] = {{201, ""},
                        {202, ""},
                        {200, "unexpected push status 200"},
                        {204, "unexpected push status 204"},
                        {404, ""},
                        {429, "unexpected push status 429"}};
  auto service = enabledService();
  for (const Case& c : cases) {
    const MockSubscription subscription = mock_.subscribe(c.status);
    registerSubscription(bob_, subscription);
    ::testing::internal::CaptureStderr();
    const auto result = service->notifyMessage(Context(), bob_.id, {.conversationID = "c"});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result ? "" : result.error().message(), c.error) << c.status;
    ASSERT_TRUE(
        store_->deletePushSubscriptionByEndpoint(Context(), subscription.endpoint).has_value() ==
        (c.status != 404))
        << c.status;
  }
}

TEST_F(PushServiceTest, APushServiceThatNeverAnswersCostsOthersNothingBeyondTheDeadline) {
  const MockSubscription silent = mock_.subscribe(0);
  const MockSubscription prompt = mock_.subscribe(201);
  registerSubscription(bob_, silent);
  registerSubscription(bob_, prompt);
  auto service = enabledService();

  ::testing::internal::CaptureStderr();
  const auto result = service->notifyMessage(Context().withDeadline(Context::Clock::now() + 1s),
                                             bob_.id, {.conversationID = "c"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("send notification: "))
      << result.error().message();
  EXPECT_EQ(mock_.waitForReceived(2).size(), 2u);
  EXPECT_EQ(endpointsOf(bob_).size(), 2u);
}

TEST_F(PushServiceTest, EndpointsOnRestrictedAddressesGetNoRequestAndAreKept) {
  const MockSubscription byAddress = mock_.subscribe(201);
  const MockSubscription byName = mock_.subscribe(201, "localhost");
  registerSubscription(bob_, byAddress);
  registerSubscription(bob_, byName);
  auto service = serviceWith({.allowHTTPEndpoints = true});

  ::testing::internal::CaptureStderr();
  const auto result = service->notifyMessage(Context().withDeadline(Context::Clock::now() + 5s),
                                             bob_.id, {.conversationID = "c"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  // The last failure is the name's; libcurl may try ::1 for localhost before 127.0.0.1.
  EXPECT_TRUE(result.error().message().starts_with("send notification: refused loopback address "))
      << result.error().message();
  EXPECT_TRUE(result.error().message().ends_with(" of host localhost")) << result.error().message();
  EXPECT_NE(log.find("push send refused user=" + bob_.id +
                     " host=127.0.0.1: loopback address 127.0.0.1 "
                     "(WEB_PUSH_ALLOW_PRIVATE_NETWORKS=1 allows it)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("push send refused user=" + bob_.id + " host=localhost: loopback address "),
            std::string::npos)
      << log;
  for (const MockSubscription& subscription : {byAddress, byName}) {
    EXPECT_EQ(log.find(subscription.endpoint), std::string::npos) << log;
    EXPECT_EQ(log.find(subscription.auth), std::string::npos) << log;
  }
  EXPECT_TRUE(mock_.received().empty());
  EXPECT_EQ(endpointsOf(bob_), (std::vector{byAddress.endpoint, byName.endpoint}));
}

TEST_F(PushServiceTest, ANewMessageNotifiesTheOtherParticipantOnly) {
  const MockSubscription alicePhone = mock_.subscribe(201);
  const MockSubscription bobPhone = mock_.subscribe(201);
  registerSubscription(alice_, alicePhone);
  registerSubscription(bob_, bobPhone);
  auto service = enabledService();

  models::Message message{.id = "m-from-bob",
                          .conversationID = conversationID_,
                          .content = std::string(150, 'z'),
                          .kind = "text"};
  service->notifyConversationMessage(conversationID_, models::profileOf(bob_), message);
  const auto records = mock_.waitForReceived(1);
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0].as_object();
  EXPECT_EQ(std::string(record.at("id").as_string()),
            alicePhone.endpoint.substr(alicePhone.endpoint.rfind('/') + 1));
  const auto payload = boost::json::parse(record.at("payload").as_string()).as_object();
  EXPECT_EQ(payload.at("title").as_string(), "bobby");
  EXPECT_EQ(payload.at("body").as_string(), std::string(140, 'z') + "\u2026");
  EXPECT_EQ(payload.at("tag").as_string(), "chat:" + conversationID_);
  EXPECT_EQ(payload.at("data").at("url").as_string(), "/dm/" + conversationID_);
  EXPECT_EQ(payload.at("data").at("messageId").as_string(), "m-from-bob");

  message.id = "m-from-alice";
  service->notifyConversationMessage(conversationID_, models::profileOf(alice_), message);
  const auto both = mock_.waitForReceived(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(std::string(both[1].at("id").as_string()),
            bobPhone.endpoint.substr(bobPhone.endpoint.rfind('/') + 1));
  EXPECT_EQ(boost::json::parse(both[1].at("payload").as_string()).at("title").as_string(), "alice");
}

TEST_F(PushServiceTest, AFullQueueDropsNotificationsWithALogLine) {
  registerSubscription(alice_, mock_.subscribe(0));
  auto service = enabledService({.workers = 1, .queueCapacity = 1, .deadline = 2s});

  ::testing::internal::CaptureStderr();
  service->notifyConversationMessage(conversationID_, models::profileOf(bob_), {.id = "m0"});
  ASSERT_EQ(mock_.waitForReceived(1).size(), 1u);  // the only worker now waits for an answer
  service->notifyConversationMessage(conversationID_, models::profileOf(bob_), {.id = "m1"});
  service->notifyConversationMessage(conversationID_, models::profileOf(bob_), {.id = "m2"});
  service.reset();  // cancels the silent push and reports the queued notification
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string prefix = "push notify dropped conversation=" + conversationID_;
  EXPECT_NE(log.find(prefix + " message=m2: queue full"), std::string::npos) << log;
  EXPECT_NE(log.find(prefix + " message=m1: server shutting down"), std::string::npos) << log;
}

}  // namespace
}  // namespace norvel::push
