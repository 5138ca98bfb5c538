#include "server/api/credentials.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include "server/api/router.hpp"

namespace norvel::api {
namespace {

TEST(Credentials, SessionTokensAre43URLSafeCharacters) {
  const std::string token = generateSessionToken().value();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(token, generateSessionToken().value());
}

TEST(Credentials, HashesWithBcryptCost10AndVerifiesOlderPrefixes) {
  const std::string hash = hashPassword("abc ").value();
  EXPECT_TRUE(hash.starts_with("$2b$10$")) << hash;
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_TRUE(checkPassword(hash, "abc "));
  EXPECT_FALSE(checkPassword(hash, "abc"));

  // Hashes written by other bcrypt implementations.
  for (const char* older : {"$2a$10$abcdefghijklmnopqrstuu23JPZtHcGhwXSF41f93o/7vBdDut3Xu",
                            "$2y$10$abcdefghijklmnopqrstuu23JPZtHcGhwXSF41f93o/7vBdDut3Xu"}) {
    EXPECT_TRUE(checkPassword(older, "correct horse")) << older;
    EXPECT_FALSE(checkPassword(older, "correct horsE")) << older;
  }
  for (const char* unreadable : {"", "plain", "$1$abc$def", "$2b$10$short"}) {
    EXPECT_FALSE(checkPassword(unreadable, "correct horse")) << unreadable;
  }
}

TEST(Credentials, RefusesPasswordsThatCStringsWouldCutShort) {
  const std::string withNul("abcd\0efgh", 9);
  EXPECT_FALSE(hashPassword(withNul).has_value());
  EXPECT_FALSE(checkPassword(hashPassword("abcd").value(), withNul));
}

// A login flood must not hold the CPU the I/O threads need to answer everyone else.
TEST(Credentials, PasswordsAreHashedOnBackgroundThreads) {
  auto pool = makeHashingPool();
  int policy = -1;
  ASSERT_TRUE(pool->run(Context(), [&] { policy = sched_getscheduler(0); }));
  EXPECT_EQ(policy, SCHED_IDLE);
}

}  // namespace
}  // namespace norvel::api
