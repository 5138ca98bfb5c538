// Accounts, their public profile and their bearer sessions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace norvel::models {

// A registered account; only its profile ever reaches a client.
struct User {
  std::string id;
  std::string accountID;
  std::string username;  // empty: the account ID stands in for it
  std::string passwordHash;
  Time createdAt;
};

// The public form of a user; Username holds the effective username.
struct UserProfile {
  std::string id;
  std::string accountID;
  std::string username;
  Time createdAt;
};

struct Session {
  std::string token;
  std::string userID;
  Time createdAt;
};

// A user as the operator's account list shows it.
struct AccountSummary {
  User user;
  int64_t sessions = 0;  // open sessions
};

// A locked account keeps its password hash behind this mark: no password matches the marked
// hash (bcrypt hashes begin with "$"), and unlocking gives the same password back.
inline constexpr char kLockedHashMark = '!';

bool isLocked(const User& user);
// The hash marked as locked (a marked one unchanged).
std::string lockedHash(std::string_view passwordHash);
// The hash without the mark (an unmarked one unchanged).
std::string unlockedHash(std::string_view passwordHash);

// The username trimmed, or the trimmed account ID when that is empty.
std::string effectiveUsername(const User& user);

UserProfile profileOf(const User& user);

// Gives a profile built from joined rows its effective username: an empty (or blank) username
// becomes the trimmed account ID; a non-blank one is kept exactly.
void applyUsernameFallback(UserProfile* profile);

}  // namespace norvel::models
