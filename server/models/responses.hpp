// Answer bodies of the accounts, upload and catalog endpoints.
#pragma once

#include <string>

#include "server/models/user.hpp"

namespace norvel::models {

struct AuthResponse {
  std::string Token;
  UserProfile User;
};

struct UploadResponse {
  std::string URL;
};

struct CatalogPromptResponse {
  std::string Prompt;
};

}  // namespace norvel::models
