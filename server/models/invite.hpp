// Invites: codes the operator hands out, each good for a number of registrations until it
// expires. The database keeps only a digest of each code, so a copy of it lets nobody register.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace norvel::models {

struct Invite {
  std::string digest;  // inviteDigest of the code
  int64_t uses = 0;    // registrations it allows
  int64_t used = 0;    // registrations it made
  Time createdAt;
  Time expiresAt;
};

struct CreateInviteParams {
  std::string digest;
  int64_t uses = 1;
  Time createdAt;
  Time expiresAt;
};

// The code's SHA-256 in lower-case hexadecimal: how the database names an invite.
std::string inviteDigest(std::string_view code);

// How the operator's list names an invite: the first characters of its digest, enough to tell
// invites apart and far too few to find the code.
std::string inviteID(const Invite& invite);
inline constexpr size_t kInviteIDLength = 12;

// Whether the invite still opens a registration at `now`.
bool inviteUsable(const Invite& invite, Time now);

}  // namespace norvel::models
