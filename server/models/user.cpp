#include "server/models/user.hpp"

#include "common/text.hpp"

namespace norvel::models {

std::string effectiveUsername(const User& user) {
  const std::string_view username = trimSpace(user.username);
  return std::string(username.empty() ? trimSpace(user.accountID) : username);
}

UserProfile profileOf(const User& user) {
  return UserProfile{user.id, user.accountID, effectiveUsername(user), user.createdAt};
}

void applyUsernameFallback(UserProfile* profile) {
  if (profile == nullptr || !trimSpace(profile->username).empty())
    return;
  profile->username = trimmed(profile->accountID);
}

bool isLocked(const User& user) {
  return user.passwordHash.starts_with(kLockedHashMark);
}

std::string lockedHash(std::string_view passwordHash) {
  if (passwordHash.starts_with(kLockedHashMark))
    return std::string(passwordHash);
  return kLockedHashMark + std::string(passwordHash);
}

std::string unlockedHash(std::string_view passwordHash) {
  if (passwordHash.starts_with(kLockedHashMark))
    passwordHash.remove_prefix(1);
  return std::string(passwordHash);
}

}  // namespace norvel::models
