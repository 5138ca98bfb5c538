// Accounts, their public profile and their bearer sessions.
#pragma once

#include <string>

#include "common/time.hpp"

namespace norvel::models {

// A registered account; only its profile ever reaches a client.
struct User {
  std::string ID;
  std::string AccountID;
  std::string Username;  // empty: the account ID stands in for it
  std::string PasswordHash;
  Time CreatedAt;
};

// The public form of a user; Username holds the effective username.
struct UserProfile {
  std::string ID;
  std::string AccountID;
  std::string Username;
  Time CreatedAt;
};

struct Session {
  std::string Token;
  std::string UserID;
  Time CreatedAt;
};

// The username trimmed, or the trimmed account ID when that is empty.
std::string EffectiveUsername(const User& user);

UserProfile Profile(const User& user);

// Gives a profile built from joined rows its effective username: an empty (or blank) username
// becomes the trimmed account ID; a non-blank one is kept exactly.
void ApplyUsernameFallback(UserProfile* profile);

}  // namespace norvel::models
