#include "server/models/user.hpp"

#include "common/text.hpp"

namespace norvel::models {

std::string EffectiveUsername(const User& user) {
  const std::string_view username = trimSpace(user.Username);
  return std::string(username.empty() ? trimSpace(user.AccountID) : username);
}

UserProfile Profile(const User& user) {
  return UserProfile{user.ID, user.AccountID, EffectiveUsername(user), user.CreatedAt};
}

void ApplyUsernameFallback(UserProfile* profile) {
  if (profile == nullptr || !trimSpace(profile->Username).empty()) return;
  profile->Username = trimmed(profile->AccountID);
}

}  // namespace norvel::models
