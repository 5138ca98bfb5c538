#include "server/models/invite.hpp"

#include <openssl/evp.h>

#include <array>

namespace norvel::models {

std::string inviteDigest(std::string_view code) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(code.data(), code.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    return {};  // never matches a stored digest
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

std::string inviteID(const Invite& invite) {
  return invite.digest.substr(0, kInviteIDLength);
}

bool inviteUsable(const Invite& invite, Time now) {
  return invite.used < invite.uses && now < invite.expiresAt;
}

}  // namespace norvel::models
